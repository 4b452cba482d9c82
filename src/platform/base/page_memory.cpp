#include "base/page_memory.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

namespace tesvar::platform {

int page_memory_fd() {
    static const int fd = [] {
        const int made = ::memfd_create("tesvar-page-memory", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (made < 0) return -1;
        // Neither the program nor a web process can shrink it, so no mapping ever reaches past
        // its end; sealing itself is sealed, so no one can undo that.
        if (::ftruncate(made, kPageMemoryFirstBytes) != 0 || ::fcntl(made, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
            ::close(made);
            return -1;
        }
        return made;
    }();
    return fd;
}

Status page_memory_grow(size_t size) {
    const int fd = page_memory_fd();
    if (fd < 0) return fail("the shared memory could not be made");
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(fmt::format("the shared memory cannot be read: {}", std::strerror(errno)));
    if (static_cast<size_t>(info.st_size) >= size) return {};
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
        return fail(fmt::format("the shared memory cannot grow: {}", std::strerror(errno)));
    return {};
}

void page_memory_release(size_t offset, size_t length) {
    const int fd = page_memory_fd();
    if (fd >= 0 && length > 0)
        (void)::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length));
}

}  // namespace tesvar::platform
