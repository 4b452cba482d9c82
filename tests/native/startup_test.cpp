/*
 * Tests for startup. load_environment searches for a .env file and reports what it loaded on
 * stderr, and the App builds its plugins in order. run is called against a fake backend and
 * services factory, and the tests check the main window it creates, its failure messages and the
 * settings it gives the desktop. The Startup fixture points HOME, the data and runtime folders and
 * two switches at test values for each test.
 */
#include <gtest/gtest.h>

#include "fakes/capture_stderr.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_desktop.hpp"
#include "fakes/test_support.hpp"
#include "environment.hpp"
#include "host/app.hpp"
#include "startup.hpp"

namespace tesvar {
namespace {

using testing::CaptureStderr;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// The last report line when the OAuth client id is absent from the environment.
constexpr const char* kNotSet = "[env] GOOGLE_DESKTOP_OAUTH_CLIENT_ID is NOT set\n";

// Runs the .env search from cwd and returns only what it wrote to stderr.
std::string load_from(const std::filesystem::path& cwd) {
    CaptureStderr captured;
    load_environment(cwd);
    return captured.text();
}

// The parent folder's .env is checked first and named relatively. Once it loads, the working
// folder's own file is not read.
TEST(Environment, ParentFileWinsOverOneInTheWorkingFolder) {
    TempDir dir;
    ScopedEnv id("GOOGLE_DESKTOP_OAUTH_CLIENT_ID", std::nullopt), here("TESVAR_T_HERE", std::nullopt);
    write_file(dir / ".env", "GOOGLE_DESKTOP_OAUTH_CLIENT_ID=from-parent\n");
    write_file(dir / "work/.env", "TESVAR_T_HERE=1\n");
    EXPECT_EQ(load_from(dir / "work"), "[env] Loaded ../.env\n[env] GOOGLE_DESKTOP_OAUTH_CLIENT_ID is set\n");
    EXPECT_EQ(std::getenv("TESVAR_T_HERE"), nullptr);
}

// Without a ../.env, the working folder's own file is found and reported by its full path.
TEST(Environment, FoundUpwardIsNamedByItsFullPath) {
    TempDir dir;
    ScopedEnv id("GOOGLE_DESKTOP_OAUTH_CLIENT_ID", std::nullopt);
    write_file(dir / "a/b/c/.env", "X_UNUSED=1\n");
    EXPECT_EQ(load_from(dir / "a/b/c"), "[env] Loaded " + (dir / "a/b/c/.env").string() + "\n" + kNotSet);
}

// An empty value counts as set. A folder named .env is skipped, and the test is skipped if a real
// ancestor of the temporary folder has a .env.
TEST(Environment, NoFileAnywhereSaysPathNotFound) {
    TempDir dir;
    ScopedEnv id("GOOGLE_DESKTOP_OAUTH_CLIENT_ID", "");  // empty counts as set
    std::filesystem::create_directories(dir / "x/y/.env");  // a folder named .env is passed over
    const auto text = load_from(dir / "x/y");
    if (text.find("path not found") == std::string::npos) GTEST_SKIP() << "an ancestor of the temp folder holds a .env";
    EXPECT_EQ(text,
              "[env] No .env file found (path not found) — Google desktop OAuth sign-in will report not_configured until "
              "GOOGLE_DESKTOP_OAUTH_CLIENT_ID/_SECRET are set.\n[env] GOOGLE_DESKTOP_OAUTH_CLIENT_ID is set\n");
}

// Lines before the broken one stay in the environment, later lines are dropped, and the search
// continues to work/.env. That file adds TESVAR_T_FOUND but does not overwrite TESVAR_T_EARLY.
TEST(Environment, BrokenParentFileKeepsItsEarlyLinesAndTheSearchGoesOn) {
    TempDir dir;
    ScopedEnv id("GOOGLE_DESKTOP_OAUTH_CLIENT_ID", std::nullopt), early("TESVAR_T_EARLY", std::nullopt),
        found("TESVAR_T_FOUND", std::nullopt);
    write_file(dir / ".env", "TESVAR_T_EARLY=kept\nbroken line\nGOOGLE_DESKTOP_OAUTH_CLIENT_ID=late\n");
    write_file(dir / "work/.env", "TESVAR_T_FOUND=1\nTESVAR_T_EARLY=overwritten?\n");
    EXPECT_EQ(load_from(dir / "work"), "[env] Loaded " + (dir / "work/.env").string() + "\n" + kNotSet);
    EXPECT_STREQ(std::getenv("TESVAR_T_EARLY"), "kept");
    EXPECT_STREQ(std::getenv("TESVAR_T_FOUND"), "1");
}

// Plugins start in registration order. b's failure stops the build, so c never runs, and the error
// names the plugin.
TEST(Plugins, InitialisedInOrderAndAFailureEndsTheBuild) {
    fakes::FakeBackend backend;
    TempDir dir;
    platform::App app(backend, fakes::fake_services(), fakes::test_identity(), {dir.path(), dir.path()});
    std::vector<std::string> order;
    for (const char* name : {"a", "b", "c"})
        app.plugin_register({name, [&order, name](platform::App&) -> Result<platform::PluginStart> {
                                 order.push_back(name);
                                 if (std::string(name) == "b") return fail("no b here");
                                 return platform::PluginStart{};
                             }});
    auto built = app.build();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(built.error(), "plugin b failed to initialise: no b here");
}

class Startup : public ::testing::Test {
protected:
    // Declared first, so it is constructed before the environment members that use its path.
    TempDir dir;
    ScopedEnv home{"HOME", dir.path().string()};
    ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
    // A single-instance claim of each test's own: runs side by side never meet as a second launch.
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().string()};
    ScopedEnv debug{"TESVAR_DEBUG", "1"};
    ScopedEnv proxy{"AI_PROXY_URL", "http://127.0.0.1:9/"};  // the prewarm stays on loopback
};

// Ignores the desktop settings and always returns the default fake services.
const ServicesFactory fake_factory = [](const platform::DesktopSettings&) { return fakes::fake_services(); };

// The main window is created hidden and unfocused, as an undecorated, transparent, fixed-size 360
// by 600 overlay. Setup then reveals it, and the log file is made under XDG_DATA_HOME.
TEST_F(Startup, CreatesMainHiddenThenSetupRevealsIt) {
    fakes::FakeBackend backend;
    std::shared_ptr<fakes::FakeWindow> main;
    CaptureStderr quiet;
    const int code = run(backend, fake_factory);
    EXPECT_EQ(code, 0);
    main = backend.fake_window("main");
    ASSERT_TRUE(main);
    EXPECT_FALSE(main->config.visible);  // created hidden
    EXPECT_FALSE(main->config.focus);
    EXPECT_FALSE(main->config.decorations);
    EXPECT_TRUE(main->config.always_on_top);
    EXPECT_TRUE(main->config.skip_taskbar);
    EXPECT_TRUE(main->config.transparent);
    EXPECT_FALSE(main->config.resizable);
    EXPECT_EQ(main->config.inner_size.width, 360);
    EXPECT_EQ(main->config.inner_size.height, 600);
    EXPECT_EQ(main->config.min_inner_size->height, 104);
    EXPECT_TRUE(main->visible);  // revealed by setup
    EXPECT_TRUE(std::filesystem::exists(dir / "data/com.tesvar.app/logs/Tesvar.log"));
}

// A display init failure and a window creation failure each end run with code 1 and print their
// own message.
TEST_F(Startup, NoDisplayOrNoWindowEndsTheRunWithAClearMessage) {
    struct Case {
        std::optional<std::string> init_error, create_error;
        std::string message;
    };
    const Case cases[] = {
        {"no X display (DISPLAY is not set)", std::nullopt, "Tesvar cannot start: no X display (DISPLAY is not set)"},
        {std::nullopt, "no window today", "Failed to setup app: no window today"},
    };
    for (const auto& c : cases) {
        fakes::FakeBackend backend;
        backend.init_error = c.init_error;
        backend.create_error = c.create_error;
        CaptureStderr captured;
        EXPECT_EQ(run(backend, fake_factory), 1) << c.message;
        EXPECT_NE(captured.text().find(c.message), std::string::npos) << captured.text();
    }
}

// A missing screen capture service is refused before any window is created.
TEST_F(Startup, ADesktopWithoutAServiceCannotStartAndNamesIt) {
    fakes::FakeBackend backend;
    CaptureStderr captured;
    const ServicesFactory without_capture = [](const platform::DesktopSettings&) {
        auto services = fakes::fake_services();
        services.screen.reset();
        return services;
    };
    EXPECT_EQ(run(backend, without_capture), 1);
    EXPECT_NE(captured.text().find("Tesvar cannot start: the desktop provides no screen capture"), std::string::npos);
    EXPECT_TRUE(backend.windows().empty());
}

// Automation is enabled only for the value "1". Developer extras follow TESVAR_DEBUG, which the
// fixture sets to 1.
TEST_F(Startup, TheDesktopLearnsTheProgramAndTheSwitchesOfTheEnvironment) {
    const std::pair<std::optional<std::string>, bool> cases[] = {{"1", true}, {"0", false}, {"", false}, {std::nullopt, false}};
    for (const auto& [value, automation] : cases) {
        ScopedEnv automation_switch{"TESVAR_AUTOMATION", value};
        fakes::FakeBackend backend;
        CaptureStderr quiet;
        EXPECT_EQ(run(backend, fake_factory), 0);
        const auto& given = backend.settings;
        EXPECT_EQ(given.automation, automation) << value.value_or("(unset)");
        EXPECT_TRUE(given.developer_extras);  // TESVAR_DEBUG is set
        EXPECT_EQ(given.identity.product_name, "Tesvar");
        EXPECT_EQ(given.identity.version, TESVAR_VERSION);
        EXPECT_EQ(given.identity.identifier, TESVAR_IDENTIFIER);
        EXPECT_EQ(given.automation_window, "main");
        EXPECT_EQ(given.dialog_parents, (std::vector<std::string>{"workspace", "main"}));
    }
}

}  // namespace
}  // namespace tesvar
