/*
 * Tests for StoreRegistry and the atomic file write beneath it. open hands out one shared store
 * per file name inside a single folder, and refuses names that would leave it. Unreadable files
 * open as empty objects, and save writes indented JSON through a temporary file. Opening also
 * removes temporaries left by processes that have ended.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fakes/test_support.hpp"
#include "host/store.hpp"

#include <fmt/format.h>

namespace tesvar::platform {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Both opens return the same pointer. The file is written with two-space indentation and no
// trailing newline.
TEST(Store, OneSharedObjectPerFileWrittenIndented) {
    TempDir dir;
    StoreRegistry stores(dir.path());
    auto a = stores.open("window-state.json").value();
    auto b = stores.open("window-state.json").value();
    EXPECT_EQ(a, b);
    a->set("opacity", 0.5);
    ASSERT_TRUE(a->save());
    EXPECT_EQ(read_file(dir / "window-state.json"), "{\n  \"opacity\": 0.5\n}");
}

// Invalid JSON opens as an empty object and the next save replaces it. A missing file opens empty
// too.
TEST(Store, InvalidOrMissingFileOpensEmptyAndIsReplacedBySave) {
    TempDir dir;
    write_file(dir / "window-state.json", "this is not { json");
    StoreRegistry stores(dir.path());
    auto store = stores.open("window-state.json").value();
    EXPECT_EQ(store->entries(), Json::object());
    store->set("k", 1);
    ASSERT_TRUE(store->save());
    EXPECT_EQ(Json::parse(read_file(dir / "window-state.json")), (Json{{"k", 1}}));
    EXPECT_EQ(stores.open("absent.json").value()->entries(), Json::object());
}

// Parent references, absolute paths, subfolders and the empty name are all refused.
TEST(Store, NamesCannotLeaveTheFolder) {
    TempDir dir;
    StoreRegistry stores(dir.path());
    for (const char* name : {"../x.json", "/etc/passwd", "a/b.json", "..", ""})
        EXPECT_FALSE(stores.open(name)) << name;
}

// A registry built from a failure returns that error from every open.
TEST(Store, NoFolderIsAnError) {
    StoreRegistry stores(fail("could not determine the application data folder"));
    EXPECT_EQ(stores.open("x.json").error(), "could not determine the application data folder");
}

// After a successful write, only the target is left in the folder. A write into a missing folder
// fails.
TEST(Store, AtomicWriteLeavesNoTemporaryFiles) {
    TempDir dir;
    ASSERT_TRUE(write_file_atomically(dir / "f.json", "{}"));
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++count;
    EXPECT_EQ(count, 1u);
    EXPECT_FALSE(write_file_atomically(dir / "missing-folder/f.json", "{}"));
}

// The temporary file's name is foreseeable: links planted there must not take the save.
TEST(Store, ASaveNeverWritesThroughALinkAtItsTemporaryName) {
    TempDir dir;
    const auto victim = dir / "victim";
    write_file(victim, "precious");
    for (int n = 0; n < 64; ++n)
        std::filesystem::create_symlink(victim, dir / fmt::format(".window-state.json.{}.{}.tmp", ::getpid(), n));
    StoreRegistry stores(dir.path());
    auto store = stores.open("window-state.json").value();
    store->set("opacity", 0.5);
    ASSERT_TRUE(store->save());
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_NE(read_file(dir / "window-state.json").find("\"opacity\": 0.5"), std::string::npos);
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "window-state.json"));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "window-state.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A save killed half-way leaves only its temporary file: the next run removes what processes
// that have ended left, and nothing else.
TEST(Store, OpeningRemovesTemporariesOfEndedProcesses) {
    // The child exits at once and waitpid reaps it, so its pid names a process that has ended.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    TempDir dir;
    write_file(dir / "shortcuts.json", "{\"show\": \"Alt+S\"}");
    const std::string dead = fmt::format(".shortcuts.json.{}.0.tmp", ended);
    // The parent of the test process is still running, so its temporary must survive.
    const std::string running = fmt::format(".shortcuts.json.{}.0.tmp", ::getppid());
    for (const std::string& name : {dead, running, std::string(".window-state.json.1.0.tmp"), std::string("notes.tmp")})
        write_file(dir / name, "{\"sh");
    StoreRegistry stores(dir.path());
    EXPECT_EQ(stores.open("shortcuts.json").value()->get("show"), Json("Alt+S"));
    EXPECT_FALSE(std::filesystem::exists(dir / dead));
    EXPECT_TRUE(std::filesystem::exists(dir / running));
    EXPECT_TRUE(std::filesystem::exists(dir / ".window-state.json.1.0.tmp"));  // another file's
    EXPECT_TRUE(std::filesystem::exists(dir / "notes.tmp"));
}

}  // namespace
}  // namespace tesvar::platform
