#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fakes/test_support.hpp"
#include "base/files.hpp"

namespace tesvar::platform {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// What an earlier run left readable by every local user (a data folder of 0755, web view
// storage of 0644) is narrowed at start; a link out of the folder is left alone, and so is its target.
TEST(PrivateFiles, AnEarlierRunsTreeIsNarrowedToTheUser) {
    TempDir dir;
    const auto data = dir / "com.tesvar.app";
    write_file(data / "webview/storage/localstorage.sqlite3", "notes");
    write_file(data / "logs/Tesvar.log", "[2026-01-01]");
    write_file(data / "shortcuts.json", "{}");
    write_file(dir / "outside", "not ours");
    std::filesystem::create_symlink(dir / "outside", data / "link");
    for (const auto& folder : {data, data / "webview", data / "webview/storage", data / "logs"}) ::chmod(folder.c_str(), 0755);
    for (const auto& file : {data / "webview/storage/localstorage.sqlite3", data / "logs/Tesvar.log", dir / "outside"})
        ::chmod(file.c_str(), 0644);
    ::chmod((data / "shortcuts.json").c_str(), 0750);

    tree_make_private(data);
    for (const auto& folder : {data, data / "webview", data / "webview/storage", data / "logs"}) EXPECT_EQ(mode_of(folder), 0700u) << folder;
    EXPECT_EQ(mode_of(data / "webview/storage/localstorage.sqlite3"), 0600u);
    EXPECT_EQ(mode_of(data / "logs/Tesvar.log"), 0600u);
    EXPECT_EQ(mode_of(data / "shortcuts.json"), 0700u);
    EXPECT_EQ(mode_of(dir / "outside"), 0644u);
    EXPECT_EQ(read_file(data / "webview/storage/localstorage.sqlite3"), "notes");
    tree_make_private(dir / "missing");  // nothing there: nothing to do
}

}  // namespace
}  // namespace tesvar::platform
