/*
 * Runs the clear_local_storage command on the fake app and checks both outcomes: success answers
 * JSON null with one clear counted on the backend, and a backend failure text becomes the
 * command's error with none counted.
 */
#include <gtest/gtest.h>

#include "fakes/test_app.hpp"
#include "page_storage.hpp"

namespace tesvar {
namespace {

class PageStorageTest : public ::testing::Test {
protected:
    Result<Json> clear() { return t.run(clear_local_storage(CommandContext{t.app, nullptr, {"clear_local_storage", Json::object()}})); }

    fakes::TestApp t;
};

TEST_F(PageStorageTest, RemovesTheStorageAndAnswersNull) {
    auto cleared = clear();
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_EQ(*cleared, Json(nullptr));
    EXPECT_EQ(t.backend.local_storage_cleared, 1);
}

TEST_F(PageStorageTest, TheStoragesFailureIsTheCommandsErrorText) {
    t.backend.clear_local_storage_error = "the storage process has gone away";
    EXPECT_EQ(clear().error(), "the storage process has gone away");
    EXPECT_EQ(t.backend.local_storage_cleared, 0);
}

}  // namespace
}  // namespace tesvar
