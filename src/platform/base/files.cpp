#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/text.hpp"

namespace tesvar::platform {

namespace {

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

Status dir_create_private(const std::filesystem::path& folder) {
    std::error_code error;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
    if (error) return fail(error.message());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(errno));
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return fail(errno_text(errno));
    if (!S_ISDIR(info.st_mode)) return fail(errno_text(ENOTDIR));
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return fail(errno_text(errno));
    return {};
}

Status file_write_private(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(errno_text(errno));
    // A file that existed keeps its rights through O_CREAT: narrow them too.
    if (::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(errno_text(error));
    }
    size_t offset = 0;
    while (offset < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + offset, bytes.size() - offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return fail(errno_text(error));
        }
        offset += static_cast<size_t>(written);
    }
    if (::close(fd) != 0) return fail(errno_text(errno));
    return {};
}

Result<std::string> file_read(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno_text(errno));
    std::string bytes;
    struct stat info {};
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

std::string path_to_text_lossy(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace tesvar::platform
