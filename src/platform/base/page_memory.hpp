#pragma once
// Memory the program shares with its own web processes: one anonymous file (memfd) for the
// program's life, with no name anyone else could open. It is handed only to the program's page
// extension, inside the web processes of the program's own web context.
#include <cstddef>
#include <cstdint>

#include "base/result.hpp"

namespace tesvar::platform {

// What the program tells its page extension at start; an extension built for another version
// of the shared layout installs nothing, and the page reads through the program's commands.
inline constexpr uint32_t kPageExtensionVersion = 1;
// The name of the extension's request for the memory and of the program's reply.
inline constexpr const char* kPageMemoryMessage = "tesvar-page-memory";

// The file's first bytes, there from its creation (zero until someone writes them), so a web
// process can map them at once.
inline constexpr size_t kPageMemoryFirstBytes = 4096;

// The file descriptor of the shared memory, created on first use; -1 when it cannot be made.
int page_memory_fd();

// Makes the file at least `size` bytes long (it never shrinks: a web process could otherwise cut
// it under the program's feet) and releases the pages of [offset, offset + length) to zero.
Status page_memory_grow(size_t size);
void page_memory_release(size_t offset, size_t length);

// The first bytes of a shared memory file mapped into this process for reading and writing,
// unmapped when the mapping goes.
class PageMapping {
public:
    PageMapping() = default;
    PageMapping(PageMapping&& other) noexcept;
    PageMapping& operator=(PageMapping&& other) noexcept;
    PageMapping(const PageMapping&) = delete;
    PageMapping& operator=(const PageMapping&) = delete;
    ~PageMapping();

    char* bytes() const { return bytes_; }
    size_t size() const { return size_; }
    explicit operator bool() const { return bytes_ != nullptr; }

private:
    friend Result<PageMapping> page_memory_map_file(int fd, size_t size);
    PageMapping(char* bytes, size_t size) : bytes_(bytes), size_(size) {}

    char* bytes_ = nullptr;
    size_t size_ = 0;
};

// The program's shared memory, grown to `size` bytes, mapped from its start.
Result<PageMapping> page_memory_map(size_t size);
// `size` bytes from the start of a shared memory file handed over by another process (the web
// process's view of the program's memory): refused when the file is shorter, where a read of the
// mapping would fault.
Result<PageMapping> page_memory_map_file(int fd, size_t size);

}  // namespace tesvar::platform
