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

}  // namespace tesvar::platform
