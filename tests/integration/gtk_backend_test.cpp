// The GTK backend's event loop at its end: work that waited on the loop is answered, not left
// waiting (a task that waited for ever kept the program from ending after its last window closed).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>

#include <glib.h>

#include "gtk/gtk_backend.hpp"
#include "gtk_loop.hpp"
#include "program_identity.hpp"

namespace tesvar {
namespace {

using namespace std::chrono_literals;

// Without a render node, Skia's GPU painting runs on llvmpipe and compiles its shaders at every
// start: the web processes, which inherit the backend's environment, paint on the CPU instead.
TEST(GtkBackendPainting, WebProcessesPaintOnTheCpuWhereThereIsNoRenderNode) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().starts_with("renderD")) GTEST_SKIP() << "this machine has a render node";
    platform::gtk::GtkBackend backend;
    ASSERT_TRUE(backend.init(desktop_settings()));
    const char* cpu = g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
    ASSERT_NE(cpu, nullptr);
    EXPECT_STRNE(cpu, "0");
}

TEST(GtkBackendLoop, CallsTheEndedLoopWillNotServeAreAnsweredThatItEnded) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    auto owned = std::make_unique<platform::gtk::GtkBackend>();
    auto& backend = *owned;
    testing::GtkLoop loop;
    ASSERT_TRUE(loop.start(backend, desktop_settings()));

    // A job that ends the loop once another thread is about to call on it: queued before the
    // quit or posted after it, the call never runs.
    std::promise<std::future<Status>> handed;
    std::promise<void> ran;
    backend.post([&] {
        std::promise<void> calling;
        auto call = std::async(std::launch::async, [&] {
            calling.set_value();
            return backend.call([&]() -> Status {
                ran.set_value();
                return {};
            });
        });
        calling.get_future().wait();
        backend.post([] {});  // waits in the loop's context when the loop ends
        backend.quit(0);
        handed.set_value(std::move(call));
    });
    auto queued = handed.get_future().get();
    ASSERT_EQ(queued.wait_for(30s), std::future_status::ready) << "the call is still waiting on the ended loop";
    const auto outcome = queued.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "the event loop has ended");
    EXPECT_NE(ran.get_future().wait_for(0s), std::future_status::ready);

    // A call made once the loop has ended is answered at once.
    const auto late = backend.call([]() -> Status { return {}; });
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "the event loop has ended");

    // The ended loop leaves no source behind that points at the backend: the context may run
    // again after the backend is gone (under ASan a use after free).
    loop.stop();
    owned.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace
}  // namespace tesvar
