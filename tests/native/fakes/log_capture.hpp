#pragma once
// Sends the log records to a temporary file while alive (and not to stdout), so that a test can
// read what was written; logging goes back to stdout afterwards.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/log.hpp"

namespace tesvar::fakes {

class LogCapture {
public:
    LogCapture()
        : path_(std::filesystem::temp_directory_path() / ("tesvar-log-" + std::to_string(::getpid()) + "-" +
                                                           std::to_string(reinterpret_cast<uintptr_t>(this)) + ".log")) {
        std::filesystem::remove(path_);
        platform::log_configure(platform::LogConfig{.to_stdout = false, .file = path_, .max_file_bytes = 1u << 30});
    }
    ~LogCapture() {
        platform::log_configure(platform::LogConfig{});
        std::filesystem::remove(path_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

private:
    std::filesystem::path path_;
};

}  // namespace tesvar::fakes
