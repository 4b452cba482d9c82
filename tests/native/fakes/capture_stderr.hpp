#pragma once
// Collects what the process writes to standard error (file descriptor 2) in a scope.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fakes/test_support.hpp"

namespace tesvar::testing {

class CaptureStderr {
public:
    CaptureStderr() : file_(dir_ / "stderr.txt") {
        std::fflush(stderr);
        saved_ = ::dup(2);
        FILE* out = std::fopen(file_.c_str(), "w");
        ::dup2(::fileno(out), 2);
        std::fclose(out);
    }
    ~CaptureStderr() { restore(); }
    std::string text() {
        restore();
        return read_file(file_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    TempDir dir_;
    std::filesystem::path file_;
    int saved_ = -1;
};

}  // namespace tesvar::testing
