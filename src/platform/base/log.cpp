#include "base/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>

#include "base/files.hpp"

namespace tesvar::platform {
namespace {

struct Logger {
    std::mutex mutex;
    LogConfig config;
    int file = -1;
    uint64_t file_bytes = 0;
    bool file_failed = false;
};

Logger& logger() {
    static Logger instance;
    return instance;
}

void close_file(Logger& log) {
    if (log.file >= 0) ::close(log.file);
    log.file = -1;
}

// Never through a link planted at the log's name: that would append to another file. Such a
// link is removed and the log begun in its place.
int open_log_file(const std::filesystem::path& path) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.c_str(), kFlags, 0600);
    if (fd < 0 && errno == ELOOP && ::unlink(path.c_str()) == 0) fd = ::open(path.c_str(), kFlags | O_EXCL, 0600);
    if (fd >= 0) (void)::fchmod(fd, 0600);  // a file of an earlier run may have been readable by all
    return fd;
}

// Begins the file anew: delete, then create empty.
void restart_file(Logger& log) {
    close_file(log);
    ::unlink(log.config.file->c_str());
    log.file = open_log_file(*log.config.file);
    log.file_bytes = 0;
    log.file_failed = log.file < 0;
}

// A closed or broken output drops the line.
void write_all(int fd, std::string_view bytes) { (void)fd_write_all(fd, bytes); }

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
    close_file(log);
    log.config = std::move(config);
    log.file_bytes = 0;
    log.file_failed = false;
    if (!log.config.file) return;
    // A folder that exists is left as it is (it may be anyone's, in tests /tmp); start-up narrows ours.
    std::error_code missing;
    if (!std::filesystem::exists(log.config.file->parent_path(), missing)) (void)dir_create_private(log.config.file->parent_path());
    log.file = open_log_file(*log.config.file);
    log.file_failed = log.file < 0;
    if (log.file_failed) return;
    struct stat info {};
    const uint64_t size = ::fstat(log.file, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    if (size > log.config.max_file_bytes) restart_file(log);
    else log.file_bytes = size;
}

std::string log_record_line(std::chrono::system_clock::time_point when, std::string_view target, LogLevel level,
                            std::string_view message, uint64_t max_line_bytes) {
    std::string line = format_log_line(when, target, level, message);
    if (line.size() <= max_line_bytes) return line;
    const std::string note = fmt::format(" [cut: {} bytes]", message.size());
    const size_t frame = line.size() - message.size() + note.size();
    if (frame >= max_line_bytes) return line;  // a limit too small for any record: whole records then
    size_t keep = max_line_bytes - frame;
    // Never half a character: back up to the start of one.
    while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) --keep;
    return format_log_line(when, target, level, fmt::format("{}{}", message.substr(0, keep), note));
}

void log_write(LogLevel level, std::string_view target, std::string_view message) {
    auto& log = logger();
    std::lock_guard lock(log.mutex);
    const std::string line =
        log_record_line(std::chrono::system_clock::now(), target, level, message, log.config.max_file_bytes);
    if (log.config.to_stdout) write_all(STDOUT_FILENO, line);
    if (!log.config.file || log.file_failed) return;
    if (log.file_bytes + line.size() > log.config.max_file_bytes) restart_file(log);
    if (log.file_failed) return;
    write_all(log.file, line);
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
