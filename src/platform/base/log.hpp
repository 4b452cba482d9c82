#pragma once
// One line format for stdout and the log file:
// [YYYY-MM-DD][HH:MM:SS][target][LEVEL] message, UTC.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tesvar::platform {

enum class LogLevel : uint8_t { trace = 1, debug = 2, info = 3, warn = 4, error = 5 };

std::string_view log_level_name(LogLevel level);
std::optional<LogLevel> log_level_from_number(int64_t number);

std::string format_log_line(std::chrono::system_clock::time_point when, std::string_view target, LogLevel level,
                            std::string_view message);

// The record's line, cut to `max_line_bytes` when longer: the message keeps its head and
// ends in a note of its whole size.
std::string log_record_line(std::chrono::system_clock::time_point when, std::string_view target, LogLevel level,
                            std::string_view message, uint64_t max_line_bytes);

struct LogConfig {
    bool to_stdout = true;
    std::optional<std::filesystem::path> file;  // created with its folder when missing
    uint64_t max_file_bytes = 40'000;           // one file kept: past this it is begun anew; also the longest record
};

// Installs the log targets; the file and its folder are private to the user, and a link in the
// file's place is never followed. Failing to open the file never stops the program: records
// still go to stdout.
void log_configure(LogConfig config);

// Thread-safe; records are written whole, one line each.
void log_write(LogLevel level, std::string_view target, std::string_view message);

// Standard error, one line; never fails towards the caller (SIGPIPE is ignored at start).
void stderr_write(std::string_view line);

// A duration in a log line: 412.503ms, 1.5s, 20µs, 0ns: the largest unit that leaves a
// non-zero integer part, with as many decimals as needed and no trailing zeros.
std::string format_elapsed(std::chrono::nanoseconds elapsed);

template <class... Args>
void log_error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_write(LogLevel::error, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_write(LogLevel::warn, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void log_info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_write(LogLevel::info, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_write(LogLevel::debug, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tesvar::platform
