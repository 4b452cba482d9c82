#include <gtest/gtest.h>

#include "fakes/test_support.hpp"
#include "platform/store.hpp"

namespace tesvar::platform {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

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

TEST(Store, NamesCannotLeaveTheFolder) {
    TempDir dir;
    StoreRegistry stores(dir.path());
    for (const char* name : {"../x.json", "/etc/passwd", "a/b.json", "..", ""})
        EXPECT_FALSE(stores.open(name)) << name;
}

TEST(Store, NoFolderIsAnError) {
    StoreRegistry stores(fail("could not determine the application data folder"));
    EXPECT_EQ(stores.open("x.json").error(), "could not determine the application data folder");
}

TEST(Store, AtomicWriteLeavesNoTemporaryFiles) {
    TempDir dir;
    ASSERT_TRUE(write_file_atomically(dir / "f.json", "{}"));
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++count;
    EXPECT_EQ(count, 1u);
    EXPECT_FALSE(write_file_atomically(dir / "missing-folder/f.json", "{}"));
}

}  // namespace
}  // namespace tesvar::platform
