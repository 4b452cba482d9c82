#pragma once
// The signals that ask a process to end (SIGTERM at logout or shutdown, SIGINT from a terminal,
// SIGHUP when the terminal goes), turned into one ordinary call on a thread of its own.
#include <functional>
#include <thread>

namespace tesvar::platform {

class EndSignals {
public:
    // From now on the first of the three signals calls `on_end` with its number; after that
    // each of them ends the process at once, as it would have (a quit that hangs can still be
    // cut short). One at a time per process.
    explicit EndSignals(std::function<void(int signal)> on_end);
    ~EndSignals();  // the default handling again
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

private:
    void watch();

    std::function<void(int)> on_end_;
    int pipe_[2] = {-1, -1};
    std::thread watcher_;
};

}  // namespace tesvar::platform
