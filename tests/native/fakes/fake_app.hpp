#pragma once
// An App on the fake backend with its folders in a temporary directory and a manual clock.
#include <memory>

#include "fakes/fake_backend.hpp"
#include "fakes/fake_desktop.hpp"
#include "fakes/manual_clock.hpp"
#include "fakes/test_support.hpp"
#include "host/app.hpp"
#include "state.hpp"

namespace tesvar::fakes {

struct FakeApp {
    testing::TempDir dir;
    FakeBackend backend;
    FakeDesktop desktop;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    platform::App app{backend, desktop.take(), test_identity(),
                      platform::AppPaths{dir.path() / "data", dir.path() / "data/logs"}, clock};
    std::shared_ptr<AppState> state = std::make_shared<AppState>();

    FakeApp() { app.state().manage(state); }
    ~FakeApp() { clock->drop_sleepers(); }
    FakeApp(const FakeApp&) = delete;
    FakeApp& operator=(const FakeApp&) = delete;

    // The overlay as the hosting configuration defines it.
    std::shared_ptr<FakeWindow> create_main() {
        platform::WindowConfig config;
        config.label = "main";
        config.inner_size = {360, 600};
        config.visible = false;
        (void)backend.create_window(config);
        return backend.fake_window("main");
    }
};

}  // namespace tesvar::fakes
