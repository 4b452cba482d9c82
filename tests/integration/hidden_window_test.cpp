// The overlay's window on a real X server while it is hidden: an unmapped window gets no
// configure event, so what the program does to it then (content fitting, a nudge, centring)
// must still be where it shows next, and be reported as a move.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "command_table.hpp"
#include "fakes/run_task.hpp"
#include "gtk/gtk_backend.hpp"
#include "gtk/gtk_desktop.hpp"
#include "gtk_loop.hpp"
#include "program.hpp"
#include "program_identity.hpp"
#include "window_control.hpp"

namespace tesvar {
namespace {

using namespace std::chrono_literals;
using namespace platform;

class HiddenWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        backend = new gtk::GtkBackend;
        const auto settings = desktop_settings();
        start_error = loop.start(*backend, settings);
        if (!start_error) return;
        app = new App(*backend, gtk::desktop_services(*backend, settings), settings.identity,
                      AppPaths{fail("no data folder in this test"), fail("no log folder in this test")});
        // One window for the whole suite: closing the last one would end the loop.
        WindowConfig config;
        config.label = "main";
        config.url = "/";
        config.title = kTitle;
        config.inner_size = {360, 600};
        config.resizable = false;
        config.decorations = false;
        config.visible = false;
        config.focus = false;
        config.center = true;
        auto created = app->window_create(config);
        if (!created) {
            start_error = fail(created.error());
            return;
        }
        window = *created;
        window->on_event([](const WindowEvent& event) {
            std::lock_guard lock(mutex);
            if (event.kind == WindowEventKind::moved) moves.push_back({event.position.x, event.position.y});
        });
    }

    // The loop must have returned before the process exits: an X event it handles while Xlib's
    // own exit handlers run crashes the test after it passed.
    static void TearDownTestSuite() { loop.stop(); }

    void SetUp() override {
        if (!backend) GTEST_SKIP() << "needs an X display";
        ASSERT_TRUE(start_error) << start_error.error();
        ASSERT_TRUE(x.ok());
        ASSERT_TRUE(window->show());
        const auto found = x.wait_for_window(::getpid(), kTitle, 20s);
        ASSERT_TRUE(found);
        xid = *found;
    }

    void TearDown() override {
        std::lock_guard lock(mutex);
        moves.clear();
    }

    integration::XView::Geometry shown() { return x.geometry(xid); }
    bool at(int left, int top) {
        const auto g = shown();
        return g.x == left && g.y == top;
    }
    void hide() {
        ASSERT_TRUE(window->hide());
        ASSERT_TRUE(integration::wait_until([&] { return !x.viewable(xid); }));
    }
    void show() {
        ASSERT_TRUE(window->show());
        ASSERT_TRUE(integration::wait_until([&] { return x.viewable(xid); }));
    }
    PhysicalPosition last_move() {
        std::lock_guard lock(mutex);
        return moves.empty() ? PhysicalPosition{-1, -1} : moves.back();
    }

    static inline gtk::GtkBackend* backend = nullptr;
    static inline testing::GtkLoop loop;
    static inline std::expected<void, std::string> start_error;  // Xlib makes `Status` a macro
    static inline App* app = nullptr;

    static constexpr const char* kTitle = "Tesvar hidden window";
    static inline WindowHandle window;
    static inline std::mutex mutex;
    static inline std::vector<PhysicalPosition> moves;

    integration::XView x;
    ::Window xid = 0;
};

// Near the right edge, then content wider than the room left: fitting pushes the window back
// onto the monitor, and it shows there, not where it stood before it was hidden.
TEST_F(HiddenWindow, ContentFittingWhileHiddenIsWhereItShows) {
    ASSERT_TRUE(window->set_position({1500, 100}));
    // Shown there, and the window has heard so: a hide in the same instant is another case.
    ASSERT_TRUE(integration::wait_until([&] { return at(1500, 100) && last_move() == PhysicalPosition{1500, 100}; }));
    hide();

    auto state = std::make_shared<AppState>();
    CommandRequest report{"update_content_dimensions", {{"dimensions", {{"width", 500}, {"height", 300}}}}, "main", nullptr,
                          nullptr};
    CommandContext context{*app, state, std::move(report)};
    const auto answered = fakes::run_task(app->runtime(), update_content_dimensions(std::move(context)));
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(last_move(), (PhysicalPosition{1420, 100}));  // reported while hidden
    const auto position = window->outer_position();
    ASSERT_TRUE(position);
    EXPECT_EQ(*position, (PhysicalPosition{1420, 100}));

    show();
    EXPECT_TRUE(integration::wait_until([&] { return at(1420, 100); })) << shown().x << "," << shown().y;
    const auto g = shown();
    EXPECT_EQ(g.width, 500u);
    EXPECT_EQ(g.height, 300u);
}

TEST_F(HiddenWindow, CentringWhileHiddenIsWhereItShows) {
    ASSERT_TRUE(window->set_position({200, 100}));
    ASSERT_TRUE(integration::wait_until([&] { return at(200, 100) && last_move() == PhysicalPosition{200, 100}; }));
    hide();
    const auto size = shown();
    const PhysicalPosition centred{(1920 - static_cast<int>(size.width)) / 2, (1080 - static_cast<int>(size.height)) / 2};
    ASSERT_TRUE(window->center());
    EXPECT_EQ(last_move(), centred);
    show();
    EXPECT_TRUE(integration::wait_until([&] { return at(centred.x, centred.y); })) << shown().x << "," << shown().y;
}

}  // namespace
}  // namespace tesvar
