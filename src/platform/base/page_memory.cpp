/*
 * Shares memory with the program's web processes through one memfd, made on first use, sealed so
 * it can never shrink, and only ever grown. page_memory_map grows the file, then maps it through
 * page_memory_map_file, which a web process also calls on a descriptor it was handed. PageMapping
 * owns the mmap and unmaps it when destroyed or replaced by a move. page_memory_release punches
 * holes, so freed ranges read back as zero while the file keeps its length.
 */
#include "base/page_memory.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

// Plain text only here: the page extension, which links no formatting library, maps through it too.
namespace tesvar::platform {

namespace {

// Must run straight after the failing call, before anything else can overwrite errno.
std::string with_reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

int page_memory_fd() {
    // A function-local static, so the memfd is made once even when first calls race; a failure is
    // kept too, and every later call gets -1 without retrying.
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
    // Serialises the size check and the ftruncate: otherwise a thread that read 4096 could, after
    // another grew the file to 16384, try to truncate to 8192, which the shrink seal refuses.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(with_reason("the shared memory cannot be read"));
    if (static_cast<size_t>(info.st_size) >= size) return {};
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return fail(with_reason("the shared memory cannot grow"));
    return {};
}

void page_memory_release(size_t offset, size_t length) {
    const int fd = page_memory_fd();
    if (fd >= 0 && length > 0)
        (void)::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length));
}

PageMapping::PageMapping(PageMapping&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PageMapping& PageMapping::operator=(PageMapping&& other) noexcept {
    if (this != &other) {
        if (bytes_) ::munmap(bytes_, size_);
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

PageMapping::~PageMapping() {
    if (bytes_) ::munmap(bytes_, size_);
}

Result<PageMapping> page_memory_map(size_t size) {
    if (auto grown = page_memory_grow(size); !grown) return fail(grown.error());
    return page_memory_map_file(page_memory_fd(), size);
}

Result<PageMapping> page_memory_map_file(int fd, size_t size) {
    if (fd < 0) return fail("the shared memory could not be made");
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(with_reason("the shared memory cannot be read"));
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) < size)
        return fail("the shared memory is shorter than " + std::to_string(size) + " bytes");
    // MAP_SHARED, so writes reach the file and every other process that maps it.
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) return fail(with_reason("the shared memory cannot be mapped"));
    return PageMapping(static_cast<char*>(mapped), size);
}

}  // namespace tesvar::platform
