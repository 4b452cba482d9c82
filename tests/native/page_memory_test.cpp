/*
 * Tests the page memory mappings: page_memory_map grows and maps the program's own shared file
 * behind page_memory_fd, page_memory_map_file maps any descriptor at a given size, and PageMapping
 * owns one mapping and unmaps it when destroyed or assigned over. Separate mappings of one file
 * see each other's writes. Helpers read the page size, a descriptor's length through fstat, and
 * whether an address is still mapped by asking mincore about its page.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/page_memory.hpp"

namespace tesvar::platform {
namespace {

size_t page_size() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

// Whether the page holding `address` is mapped in this process: mincore refuses unmapped pages.
bool mapped(const char* address) {
    // Clearing the low bits gives the start of the page, which mincore requires as its address.
    const uintptr_t page = reinterpret_cast<uintptr_t>(address) & ~(static_cast<uintptr_t>(page_size()) - 1);
    unsigned char resident = 0;
    // mincore fails with ENOMEM only for unmapped ranges, so success or any other error counts as
    // mapped.
    return ::mincore(reinterpret_cast<void*>(page), page_size(), &resident) == 0 || errno != ENOMEM;
}

size_t file_size(int fd) {
    struct stat info {};
    EXPECT_EQ(::fstat(fd, &info), 0);
    return static_cast<size_t>(info.st_size);
}

TEST(PageMemory, MappingGrowsTheProgramsFile) {
    // Two pages past both the current file size and the first size makes the growth visible,
    // whatever size earlier tests left.
    const size_t size = std::max(file_size(page_memory_fd()), kPageMemoryFirstBytes) + page_size() * 2;
    auto first = page_memory_map(size);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(file_size(page_memory_fd()), size);
    ASSERT_EQ(first->size(), size);

    // The program's file as any other holder of it sees it; the last byte is past everything
    // other tests place in it, and goes back as it was.
    auto second = page_memory_map_file(page_memory_fd(), size);
    ASSERT_TRUE(second) << second.error();
    // The second mapping lies at a different address yet shows the first one's write, so both map
    // the file itself.
    EXPECT_NE(first->bytes(), second->bytes());
    const char before = first->bytes()[size - 1];
    first->bytes()[size - 1] = static_cast<char>(before + 1);
    EXPECT_EQ(second->bytes()[size - 1], static_cast<char>(before + 1));
    // Putting the byte back leaves the shared file as the other tests found it.
    first->bytes()[size - 1] = before;

    // It never shrinks.
    ASSERT_TRUE(page_memory_map(page_size()));
    EXPECT_EQ(file_size(page_memory_fd()), size);
}

TEST(PageMemory, MappingsOfOneFileShareItsBytes) {
    const int fd = ::memfd_create("page-memory-test", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    // memfd_create gives an anonymous file, and ftruncate gives it the two pages that the mappings
    // need.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(page_size() * 2)), 0);
    auto first = page_memory_map_file(fd, page_size() * 2);
    auto second = page_memory_map_file(fd, page_size() * 2);
    ASSERT_TRUE(first && second);
    // Writing into the second page checks that sharing goes beyond the first page.
    std::memcpy(first->bytes() + page_size(), "shared", 6);
    EXPECT_EQ(std::string(second->bytes() + page_size(), 6), "shared");
    ::close(fd);
}

TEST(PageMemory, FileShorterThanTheMappingIsRefused) {
    const int fd = ::memfd_create("page-memory-test", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(page_size())), 0);

    // A mapping longer than the file is refused instead of reaching past its end, while an exact
    // fit is accepted.
    auto longer = page_memory_map_file(fd, page_size() * 2);
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error(), "the shared memory is shorter than " + std::to_string(page_size() * 2) + " bytes");

    auto fitting = page_memory_map_file(fd, page_size());
    EXPECT_TRUE(fitting) << fitting.error();
    ::close(fd);
}

TEST(PageMemory, MissingFileIsRefused) {
    // A descriptor of -1 gets its own message, while a closed descriptor gets a read failure with
    // a reason appended.
    auto none = page_memory_map_file(-1, page_size());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "the shared memory could not be made");

    const int fd = ::memfd_create("page-memory-test", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    auto closed = page_memory_map_file(fd, page_size());
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().rfind("the shared memory cannot be read: ", 0), 0u) << closed.error();
}

TEST(PageMemory, MappingIsUnmappedWhenItGoes) {
    const char* bytes = nullptr;
    {
        auto mapping = page_memory_map(kPageMemoryFirstBytes);
        ASSERT_TRUE(mapping) << mapping.error();
        bytes = mapping->bytes();
        // The page stays mapped while the mapping lives and is gone once the mapping leaves the
        // scope.
        ASSERT_TRUE(mapped(bytes));
    }
    EXPECT_FALSE(mapped(bytes));
}

TEST(PageMemory, MovedMappingIsUnmappedOnceByItsNewOwner) {
    auto made = page_memory_map(kPageMemoryFirstBytes);
    ASSERT_TRUE(made) << made.error();
    PageMapping first = std::move(made.value());
    const char* bytes = first.bytes();

    PageMapping second = std::move(first);
    // The moved-from mapping is empty: it tests false and has size zero.
    EXPECT_FALSE(first);
    EXPECT_EQ(first.size(), 0u);
    EXPECT_EQ(second.bytes(), bytes);
    { PageMapping gone = std::move(first); }
    EXPECT_TRUE(mapped(bytes));

    auto other = page_memory_map(kPageMemoryFirstBytes);
    ASSERT_TRUE(other) << other.error();
    const char* replaced = other->bytes();
    // Move assignment unmaps the mapping that second held before it takes over the new one.
    second = std::move(other.value());
    EXPECT_FALSE(mapped(bytes));
    EXPECT_EQ(second.bytes(), replaced);
    EXPECT_TRUE(mapped(replaced));
}

}  // namespace
}  // namespace tesvar::platform
