#include "base/end_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tesvar::platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> signal_pipe{-1};  // the write end, read by the handler

// Only what is safe in a signal handler: one write of the signal's number.
void on_signal(int number) {
    const int saved = errno;
    const int fd = signal_pipe.load();
    const unsigned char byte = static_cast<unsigned char>(number);
    if (fd >= 0) (void)::write(fd, &byte, 1);
    errno = saved;
}

void set_handling(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = handler == SIG_DFL ? 0 : SA_RESTART;
    for (const int number : kSignals) ::sigaction(number, &action, nullptr);
}

}  // namespace

EndSignals::EndSignals(std::function<void(int)> on_end) : on_end_(std::move(on_end)) {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) return;  // no pipe: the signals keep their default effect
    signal_pipe = pipe_[1];
    watcher_ = std::thread([this] { watch(); });
    set_handling(on_signal);
}

EndSignals::~EndSignals() {
    if (pipe_[1] < 0) return;
    set_handling(SIG_DFL);
    signal_pipe = -1;
    const unsigned char stop = 0;
    (void)::write(pipe_[1], &stop, 1);
    if (watcher_.joinable()) watcher_.join();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void EndSignals::watch() {
    for (;;) {
        unsigned char number = 0;
        const ssize_t n = ::read(pipe_[0], &number, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || number == 0) return;
        set_handling(SIG_DFL);
        on_end_(number);
        return;
    }
}

}  // namespace tesvar::platform
