#pragma once
// Another process that holds a lock of memory it shares with the test (a web process in the middle
// of a read, or one that never lets go): a child that takes the lock and keeps it until release().
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tesvar::testing {

class LockHolder {
public:
    // Answers once the child holds the lock.
    explicit LockHolder(pthread_mutex_t& mutex) {
        int holding[2];
        if (::pipe(holding) != 0 || ::pipe(release_) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            char byte = 0;
            pthread_mutex_lock(&mutex);
            (void)!::write(holding[1], "h", 1);
            (void)!::read(release_[0], &byte, 1);
            pthread_mutex_unlock(&mutex);
            ::_exit(0);
        }
        char byte = 0;
        held_ = child_ > 0 && ::read(holding[0], &byte, 1) == 1;
        ::close(holding[0]);
        ::close(holding[1]);
    }
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool held() const { return held_; }

    // The child lets go and ends.
    void release() {
        if (child_ <= 0) return;
        (void)!::write(release_[1], "r", 1);
        int status = 0;
        ::waitpid(child_, &status, 0);
        ::close(release_[0]);
        ::close(release_[1]);
        child_ = -1;
        held_ = false;
    }

private:
    int release_[2] = {-1, -1};
    pid_t child_ = -1;
    bool held_ = false;
};

}  // namespace tesvar::testing
