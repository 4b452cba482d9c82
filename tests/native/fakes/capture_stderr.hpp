#pragma once
// Collects what the process writes to a standard stream (a file descriptor, 1 or 2) in a scope.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fakes/test_support.hpp"

namespace tesvar::testing {

class CaptureStream {
public:
    explicit CaptureStream(int fd) : fd_(fd), file_(dir_ / "captured.txt") {
        std::fflush(nullptr);
        saved_ = ::dup(fd_);
        FILE* out = std::fopen(file_.c_str(), "w");
        ::dup2(::fileno(out), fd_);
        std::fclose(out);
    }
    ~CaptureStream() { restore(); }
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // Everything written, once the capture has ended.
    std::string text() {
        restore();
        return read_file(file_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
    }
    int fd_;
    TempDir dir_;
    std::filesystem::path file_;
    int saved_ = -1;
};

class CaptureStderr : public CaptureStream {
public:
    CaptureStderr() : CaptureStream(2) {}
};

}  // namespace tesvar::testing
