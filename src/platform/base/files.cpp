/*
 * POSIX file helpers that report failures as the system's errno text. umask_make_private records
 * the umask the process had, so user_file_mode can still derive ordinary rights, while the private
 * folder and file helpers set 0700 and 0600 themselves and so do not rely on the umask. Reads and
 * writes repeat after EINTR and after short transfers.
 */
#include "base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include "base/text.hpp"

namespace tesvar::platform {

namespace {

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Until umask_make_private runs this 022 stands, so user_file_mode gives 0644.
std::atomic<mode_t> started_umask{022};

}  // namespace

void umask_make_private() {
    static std::once_flag once;
    // call_once keeps a second call from recording 077 as the starting umask.
    std::call_once(once, [] { started_umask = ::umask(077); });
}

mode_t user_file_mode() { return 0666 & ~started_umask.load(); }

Status dir_create_private(const std::filesystem::path& folder) {
    std::error_code error;
    // Missing parents get ordinary rights; only the last folder is forced to 0700.
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
    if (error) return fail(error.message());
    // EEXIST is accepted; lstat then rejects a file or symbolic link in the folder's place.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(errno));
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return fail(errno_text(errno));
    if (!S_ISDIR(info.st_mode)) return fail(errno_text(ENOTDIR));
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return fail(errno_text(errno));
    return {};
}

void tree_make_private(const std::filesystem::path& folder) {
    const auto narrow = [](const std::filesystem::path& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) return false;
        if (S_ISDIR(info.st_mode)) {
            if ((info.st_mode & 0777) != 0700) (void)::chmod(path.c_str(), 0700);
            return true;
        }
        // Masking with 07700 clears only group and other bits: 0644 becomes 0600, while the user's
        // and special bits stay.
        if (S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) (void)::chmod(path.c_str(), info.st_mode & 07700);
        return false;
    };
    if (!narrow(folder)) return;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (!narrow(it->path())) it.disable_recursion_pending();
}

Status fd_write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text(errno));
        }
        // A partial write moves the view on, so the next call sends only the rest.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

Status file_write_private(const std::filesystem::path& path, std::string_view bytes) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(errno_text(errno));
    // A file that existed keeps its rights through O_CREAT: narrow them too.
    if (::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(errno_text(error));
    }
    if (auto written = fd_write_all(fd, bytes); !written) {
        ::close(fd);
        return written;
    }
    if (::close(fd) != 0) return fail(errno_text(errno));
    return {};
}

Result<std::string> file_read(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno_text(errno));
    std::string bytes;
    struct stat info {};
    // The size only reserves room; reading to end of file decides the length, so a reported size
    // of 0 still reads fully.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
    char buffer[64 * 1024];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return fail(errno_text(error));
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return bytes;
}

Status file_remove(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return fail(errno_text(errno));
    return {};
}

Result<std::vector<Result<std::filesystem::path>>> dir_read(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return fail(errno_text(errno));
    // A folder whose reads keep failing (a damaged file system) ends the listing after a few.
    constexpr int kFailuresInARow = 8;
    std::vector<Result<std::filesystem::path>> entries;
    for (int failures = 0; failures < kFailuresInARow;) {
        // readdir returns null both at the end and on error; only a set errno tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno == 0) break;
            entries.push_back(fail(errno_text(errno)));
            ++failures;
            continue;
        }
        // Any good read resets the count, so only 8 failures in a row end the listing.
        failures = 0;
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") entries.push_back(folder / name);
    }
    ::closedir(dir);
    return entries;
}

std::string path_to_text_lossy(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace tesvar::platform
