#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "program.hpp"

namespace tesvar::integration {
namespace {

using namespace std::chrono_literals;

class RealProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x.ok()) GTEST_SKIP() << "no X display";
    }
    // Lines on standard error once the overlay is up.
    std::vector<std::string> env_lines(Program& program) {
        EXPECT_TRUE(x.wait_for_window(program.pid(), "Tesvar", 20s)) << program.err();
        std::vector<std::string> lines;
        std::istringstream in(program.err());
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("[env]")) lines.push_back(line);
        return lines;
    }
    // The running program's overlay, hidden as the user hides it: what a second launch must
    // bring back. None when it did not come up or would not hide.
    std::optional<Window> hidden_overlay(Program& program) {
        auto window = x.wait_for_window(program.pid(), "Tesvar", 20s);
        if (!window) return std::nullopt;
        XUnmapWindow(x.display(), *window);
        XSync(x.display(), False);
        if (!wait_until([&] { return !x.viewable(*window); }, 5s)) return std::nullopt;
        return window;
    }
    XView x;
    World world;
};

const std::string kNotSet = "[env] GOOGLE_DESKTOP_OAUTH_CLIENT_ID is NOT set";

TEST_F(RealProgram, EnvLinesForTheParentFile) {
    write_file(world.root / ".env", "GOOGLE_DESKTOP_OAUTH_CLIENT_ID=abc\n");
    write_file(world.cwd / ".env", "UNUSED=1\n");
    Program program(world);
    EXPECT_EQ(env_lines(program),
              (std::vector<std::string>{"[env] Loaded ../.env", "[env] GOOGLE_DESKTOP_OAUTH_CLIENT_ID is set"}));
    EXPECT_EQ(program.err().find("abc"), std::string::npos);  // the value is never written
}

TEST_F(RealProgram, EnvLinesForAFileFoundUpward) {
    // ../.env is a folder, so the first try fails; the walk passes over it and finds a/.env.
    const auto deep = world.cwd / "a/b/c";
    std::filesystem::create_directories(deep);
    std::filesystem::create_directories(world.cwd / "a/b/.env");
    write_file(world.cwd / "a/.env", "X=1\n");
    Program program(world, deep);
    EXPECT_EQ(env_lines(program), (std::vector<std::string>{"[env] Loaded " + (world.cwd / "a/.env").string(), kNotSet}));
}

TEST_F(RealProgram, EnvLinesWithoutAnyFile) {
    Program program(world);
    const auto lines = env_lines(program);
    ASSERT_EQ(lines.size(), 2u);
    if (lines[0].starts_with("[env] Loaded")) GTEST_SKIP() << "an ancestor of the temp folder holds a .env";
    EXPECT_EQ(lines[0], "[env] No .env file found (path not found) — Google desktop OAuth sign-in will report "
                        "not_configured until GOOGLE_DESKTOP_OAUTH_CLIENT_ID/_SECRET are set.");
    EXPECT_EQ(lines[1], kNotSet);
}

TEST_F(RealProgram, OverlayIsMappedAsAFramelessAlwaysOnTopWindow) {
    Program program(world);
    auto window = x.wait_for_window(program.pid(), "Tesvar", 20s);
    ASSERT_TRUE(window) << program.err();
    const auto state = x.atoms(*window, "_NET_WM_STATE");
    for (const char* wanted : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"})
        EXPECT_NE(std::find(state.begin(), state.end(), wanted), state.end()) << wanted;
    const auto motif = x.cardinals(*window, "_MOTIF_WM_HINTS", "_MOTIF_WM_HINTS");
    ASSERT_TRUE(motif && motif->size() >= 3);
    EXPECT_EQ((*motif)[0] & 2, 2);  // decorations field present ...
    EXPECT_EQ((*motif)[2], 0);      // ... and no decorations
    const auto user_time = x.cardinals(*window, "_NET_WM_USER_TIME", "CARDINAL");
    ASSERT_TRUE(user_time);
    EXPECT_EQ(user_time->at(0), 0);  // not focused when mapped
    const auto geometry = x.geometry(*window);
    EXPECT_EQ(geometry.width, 360u);
    EXPECT_EQ(geometry.height, 600u);
    EXPECT_EQ(geometry.x, (1920 - 360) / 2);  // centred on the screen
    // X11 offers no capture exclusion: the warning is in the log, never a false success.
    EXPECT_TRUE(wait_until([&] { return read_file(world.log_file()).find("Failed to enable content protection") != std::string::npos; }, 5s));
    EXPECT_EQ(read_file(world.log_file()).find("Content protection enabled"), std::string::npos);
}

TEST_F(RealProgram, SecondLaunchRevealsTheFirstAndExitsZero) {
    Program first(world);
    const auto window = hidden_overlay(first);
    ASSERT_TRUE(window) << first.err();

    Program second(world);
    EXPECT_EQ(second.wait(20s), 0) << second.err();
    EXPECT_TRUE(wait_until([&] { return x.viewable(*window); }, 10s));
    EXPECT_FALSE(x.wait_for_window(second.pid(), "Tesvar", 0ms));  // it showed none of its own
}

// A launch from a session without the display (a terminal over ssh, a cron job) still finds the
// running instance: the claim comes before anything needs a display.
TEST_F(RealProgram, SecondLaunchWithoutADisplayRevealsTheFirst) {
    Program first(world);
    const auto window = hidden_overlay(first);
    ASSERT_TRUE(window) << first.err();

    Program second(world, {}, {{"DISPLAY", std::nullopt}});
    EXPECT_EQ(second.wait(20s), 0) << second.err();
    EXPECT_EQ(second.err().find("no X display"), std::string::npos) << second.err();
    EXPECT_TRUE(wait_until([&] { return x.viewable(*window); }, 10s));
}

TEST_F(RealProgram, LogLinesReachTheLogFileInTheirFormat) {
    Program program(world);
    ASSERT_TRUE(x.wait_for_window(program.pid(), "Tesvar", 20s));
    ASSERT_TRUE(wait_until([&] { return read_file(world.log_file()).find("content protection") != std::string::npos; }, 5s));
    const auto log = read_file(world.log_file());
    EXPECT_TRUE(log.starts_with("[20")) << log;
    EXPECT_NE(log.find("][tesvar_lib::window][WARN] [window] Failed to enable content protection: "), std::string::npos)
        << log;
    EXPECT_EQ(log.find("[env]"), std::string::npos);  // start-up lines never reach the log
    EXPECT_NE(program.out().find("[tesvar_lib::window][WARN]"), std::string::npos);  // stdout too
}

// Meeting transcripts and notes live in the web view's storage under the data folder: nothing
// there is open to other local users, also what an earlier run left readable by all.
TEST_F(RealProgram, TheDataFolderAndTheWebViewStorageArePrivate) {
    write_file(world.log_file(), "[2026-01-01][00:00:00][t][INFO] an earlier run\n");
    for (const auto& folder : {world.app_data(), world.log_file().parent_path()}) ::chmod(folder.c_str(), 0755);
    ::chmod(world.log_file().c_str(), 0644);

    Program program(world);
    ASSERT_TRUE(x.wait_for_window(program.pid(), "Tesvar", 20s)) << program.err();
    const auto storage_files = [&] {
        size_t files = 0;
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(world.app_data() / "webview", error), end; !error && it != end;
             it.increment(error))
            files += it->is_regular_file();
        return files;
    };
    ASSERT_TRUE(wait_until([&] { return storage_files() > 0; }, 20s)) << "the web view stored nothing";
    std::vector<std::string> open_to_others;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(world.app_data(), error), end; !error && it != end; it.increment(error)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
        if ((info.st_mode & 077) != 0) open_to_others.push_back(fmt::format("{} {:o}", it->path().string(), info.st_mode & 0777));
    }
    struct stat info {};
    ASSERT_EQ(::stat(world.app_data().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(open_to_others.empty()) << fmt::format("{}", fmt::join(open_to_others, "\n"));
}

TEST_F(RealProgram, ClosingTheLastWindowEndsTheRunWithZero) {
    Program program(world);
    auto window = x.wait_for_window(program.pid(), "Tesvar", 20s);
    ASSERT_TRUE(window) << program.err();
    // As a window manager's close button does: WM_DELETE_WINDOW.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = *window;
    event.xclient.message_type = XInternAtom(x.display(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x.display(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x.display(), *window, False, NoEventMask, &event);
    XFlush(x.display());
    const auto code = program.wait(20s);
    EXPECT_EQ(code, 0) << program.err() << (code ? "" : program.threads());
}

TEST_F(RealProgram, NoDisplayEndsWithAClearMessage) {
    Program program(world, {}, {{"DISPLAY", std::nullopt}});
    const auto code = program.wait(20s);
    ASSERT_TRUE(code);
    EXPECT_NE(*code, 0);
    EXPECT_NE(program.err().find("Tesvar cannot start: no X display"), std::string::npos) << program.err();
}

}  // namespace
}  // namespace tesvar::integration
