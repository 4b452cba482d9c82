#include "base/log.hpp"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <system_error>

namespace tesvar::platform {
namespace {

struct Logger {
    std::mutex mutex;
    LogConfig config;
    std::ofstream file;
    uint64_t file_bytes = 0;
    bool file_failed = false;
};

Logger& logger() {
    static Logger instance;
    return instance;
}

// Begins the file anew: delete, then create empty.
void restart_file(Logger& log) {
    log.file.close();
    std::error_code ignored;
    std::filesystem::remove(*log.config.file, ignored);
    log.file.open(*log.config.file, std::ios::binary | std::ios::app);
    log.file_bytes = 0;
    log.file_failed = !log.file;
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written <= 0) return;  // closed or broken: dropped
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
    switch (level) {
        case LogLevel::error: return "ERROR";
        case LogLevel::warn: return "WARN";
        case LogLevel::info: return "INFO";
        case LogLevel::debug: return "DEBUG";
        case LogLevel::trace: return "TRACE";
    }
    return "INFO";
}

std::optional<LogLevel> log_level_from_number(int64_t number) {
    if (number < 1 || number > 5) return std::nullopt;
    return static_cast<LogLevel>(number);
}

std::string format_log_line(std::chrono::system_clock::time_point when, std::string_view target, LogLevel level,
                            std::string_view message) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", utc.tm_year + 1900, utc.tm_mon + 1,
                       utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, target, log_level_name(level), message);
}

void log_configure(LogConfig config) {
    auto& log = logger();
    std::lock_guard lock(log.mutex);
    log.file.close();
    log.config = std::move(config);
    log.file_bytes = 0;
    log.file_failed = false;
    if (!log.config.file) return;
    std::error_code error;
    std::filesystem::create_directories(log.config.file->parent_path(), error);
    const auto size = std::filesystem::file_size(*log.config.file, error);
    if (!error && size > log.config.max_file_bytes) {
        restart_file(log);
        return;
    }
    log.file.open(*log.config.file, std::ios::binary | std::ios::app);
    log.file_bytes = error ? 0 : size;
    log.file_failed = !log.file;
}

void log_write(LogLevel level, std::string_view target, std::string_view message) {
    const std::string line = format_log_line(std::chrono::system_clock::now(), target, level, message);
    auto& log = logger();
    std::lock_guard lock(log.mutex);
    if (log.config.to_stdout) write_all(STDOUT_FILENO, line);
    if (!log.config.file || log.file_failed) return;
    if (log.file_bytes + line.size() > log.config.max_file_bytes) restart_file(log);
    if (log.file_failed) return;
    log.file << line;
    log.file.flush();
    log.file_bytes += line.size();
}

void stderr_write(std::string_view line) {
    std::string whole(line);
    whole += '\n';
    write_all(STDERR_FILENO, whole);
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
    const uint64_t total = static_cast<uint64_t>(std::max<int64_t>(0, elapsed.count()));
    struct Unit {
        uint64_t size;
        const char* name;
        int digits;  // fractional digits that express the remainder exactly
    };
    static constexpr Unit kUnits[] = {{1'000'000'000, "s", 9}, {1'000'000, "ms", 6}, {1'000, "\u00b5s", 3}};
    for (const auto& unit : kUnits) {
        if (total < unit.size) continue;
        std::string text = fmt::format("{}", total / unit.size);
        if (const uint64_t rest = total % unit.size) {
            std::string fraction = fmt::format("{:0{}}", rest, unit.digits);
            while (fraction.back() == '0') fraction.pop_back();
            text += "." + fraction;
        }
        return text + unit.name;
    }
    return fmt::format("{}ns", total);
}

}  // namespace tesvar::platform
