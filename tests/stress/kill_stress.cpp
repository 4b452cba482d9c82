// Kills a writer of the program's files at random moments (SIGKILL) and checks what it leaves.
//   tesvar_kill_stress [--files store|install] [--kills N] [--seed S]
//     store:   the overlay's bounds saver (window-state.json) and the set_shortcut command
//              (shortcuts.json), on the fake desktop: every file that exists must be whole;
//     install: update installs alternating two versions of a program over its file: the file
//              must always be one of them whole, and start.
//   In both, temporary files of killed writes must not pile up. N defaults to 1000.
//   tesvar_kill_stress --write store|install <folder>   the writer, until it is killed
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "fakes/fake_backend.hpp"
#include "fakes/fake_desktop.hpp"
#include "fakes/test_support.hpp"
#include "host/app.hpp"
#include "desktop/shortcuts.hpp"
#include "host/updater.hpp"
#include "shortcut_actions.hpp"
#include "state.hpp"
#include "window_control.hpp"

using namespace tesvar;
using namespace tesvar::platform;
using tesvar::testing::read_file;

namespace {

constexpr const char* kAccelerators[] = {"CmdOrCtrl+Shift+K", "CmdOrCtrl+Alt+J", "Alt+F7", "CmdOrCtrl+Shift+Space"};
constexpr const char* kActions[] = {"assist", "focus", "listen", "show"};

// Two versions of a program, large enough that a kill often lands inside the write.
std::string program_version(int version) {
    return fmt::format("#!/bin/sh\necho v{}\nexit 0\n#{}\n", version, std::string(4 << 20, static_cast<char>('a' + version)));
}

int install_forever(const std::filesystem::path& folder) {
    const std::string versions[] = {program_version(1), program_version(2)};
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (uint64_t round = 0;; ++round)
        if (auto installed = update_install(versions[round % 2], folder / "tesvar"); !installed) {
            std::fprintf(stderr, "writer: %s\n", installed.error().c_str());
            return 1;
        }
}

int write_forever(const std::filesystem::path& data) {
    fakes::FakeBackend backend;
    App app(backend, fakes::fake_services(), fakes::test_identity("com.tesvar.stress"), AppPaths{data, data / "logs"});
    const auto state = std::make_shared<AppState>();
    WindowConfig config;
    config.label = "main";
    (void)backend.create_window(config);
    auto main = backend.fake_window("main");
    attach_bounds_saver(app, *main);
    // Setup registers the bindings set_shortcut swaps.
    if (auto registered = register_configurable_shortcuts(app); !registered) {
        std::fprintf(stderr, "writer: %s\n", registered.error().c_str());
        return 1;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    for (uint64_t round = 0;; ++round) {
        const int x = static_cast<int>(random() % 1800), y = static_cast<int>(random() % 1000);
        main->emit(WindowEvent{WindowEventKind::moved, {x, y}, {}});
        main->emit(WindowEvent{WindowEventKind::resized, {}, {360 + static_cast<uint32_t>(random() % 400), 600}});
        // The bounds are written once the overlay rests, which it never does here: write them
        // as the end of a run does.
        app.stores().save_pending();
        CommandRequest request;
        request.name = "set_shortcut";
        request.args = Json{{"action", kActions[round % 4]}, {"shortcut", kAccelerators[(round + random() % 3) % 4]}};
        CommandContext context{app, state, std::move(request)};
        (void)set_shortcut(context);
    }
}

bool number(const Json& object, const char* key) { return object.contains(key) && object[key].is_number(); }

// Every store file that exists is whole: a JSON object of the shape the program writes.
std::string check_files(const std::filesystem::path& data) {
    const auto bounds_path = data / kWindowStateFile;
    if (std::filesystem::exists(bounds_path)) {
        const Json state = Json::parse(read_file(bounds_path), nullptr, false);
        if (!state.is_object() || !state.contains("windowBounds")) return "window-state.json is not whole: " + read_file(bounds_path);
        const Json& bounds = state["windowBounds"];
        if (!number(bounds, "x") || !number(bounds, "y") || !number(bounds, "width") || !number(bounds, "height"))
            return "window-state.json has broken bounds: " + read_file(bounds_path);
    }
    const auto shortcuts_path = data / kShortcutsFile;
    if (std::filesystem::exists(shortcuts_path)) {
        const Json stored = Json::parse(read_file(shortcuts_path), nullptr, false);
        if (!stored.is_object()) return "shortcuts.json is not whole: " + read_file(shortcuts_path);
        for (const auto& [action, accelerator] : stored.items())
            if (!accelerator.is_string() || !shortcut_parse(accelerator.get<std::string>()))
                return "shortcuts.json holds a broken binding: " + read_file(shortcuts_path);
    }
    return {};
}

// The program file is one version whole, still executable, and starts.
std::string check_program(const std::filesystem::path& folder) {
    const auto path = folder / "tesvar";
    const std::string bytes = read_file(path);
    if (bytes != program_version(1) && bytes != program_version(2))
        return fmt::format("the program file is no version whole ({} bytes)", bytes.size());
    if ((std::filesystem::status(path).permissions() & std::filesystem::perms::owner_exec) == std::filesystem::perms::none)
        return "the program file is no longer executable";
    FILE* run = ::popen(path.c_str(), "r");
    char line[16] = {};
    const bool read = run && std::fgets(line, sizeof line, run);
    const int status = run ? ::pclose(run) : -1;
    if (!read || status != 0 || (std::string(line) != "v1\n" && std::string(line) != "v2\n"))
        return fmt::format("the program does not start (status {}, said `{}`)", status, line);
    return {};
}

size_t leftovers(const std::filesystem::path& data) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data)) count += entry.path().extension() == ".tmp";
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--write")
        return std::string(argv[2]) == "install" ? install_forever(argv[3]) : write_forever(argv[3]);
    long kills = 1000;
    unsigned seed = std::random_device{}();
    std::string files = "store";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--kills") kills = std::atol(argv[i + 1]);
        if (std::string(argv[i]) == "--seed") seed = static_cast<unsigned>(std::atol(argv[i + 1]));
        if (std::string(argv[i]) == "--files") files = argv[i + 1];
    }
    const bool install = files == "install";
    std::string folder_pattern = (std::filesystem::temp_directory_path() / "tesvar-kill-stress-XXXXXX").string();
    if (!::mkdtemp(folder_pattern.data())) return 2;
    const std::filesystem::path data = std::filesystem::path(folder_pattern) / "data";
    std::filesystem::create_directories(data);
    if (install) {
        std::ofstream(data / "tesvar", std::ios::binary) << program_version(1);
        std::filesystem::permissions(data / "tesvar", std::filesystem::perms::owner_all);
    }
    std::mt19937 random(seed);
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    std::printf("kill stress (%s): %ld kills, seed %u\n", files.c_str(), kills, seed);

    int status = 0;
    long cut_short = 0;
    for (long kill = 0; kill < kills; ++kill) {
        int ready[2];
        if (::pipe(ready) != 0) return 2;
        const pid_t writer = ::fork();
        if (writer == 0) {
            ::dup2(ready[1], STDOUT_FILENO);
            ::close(ready[0]);
            ::execl(self.c_str(), self.c_str(), "--write", files.c_str(), data.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(ready[1]);
        // Most kills land once the writer is saving; some during its start.
        char line[8];
        const bool started = random() % 8 != 0 && ::read(ready[0], line, sizeof line) > 0;
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (started ? 20'000 : 3'000)));
        ::kill(writer, SIGKILL);
        int wait_status = 0;
        ::waitpid(writer, &wait_status, 0);
        if (!WIFSIGNALED(wait_status)) {
            std::fprintf(stderr, "kill stress: the writer ended by itself (status %d)\n", wait_status);
            status = 1;
            break;
        }
        cut_short += leftovers(data) > 0;  // the kill landed inside a write
        if (const auto broken = install ? check_program(data) : check_files(data); !broken.empty()) {
            std::fprintf(stderr, "kill stress: after kill %ld: %s\n", kill + 1, broken.c_str());
            status = 1;
            break;
        }
    }
    const size_t left = leftovers(data);
    std::printf("kill stress (%s): %s; %ld kills cut a write short; %zu temporary files left in the folder\n",
                files.c_str(), status ? "FAILED" : "every file whole", cut_short, left);
    if (left > 1) {
        std::fprintf(stderr, "kill stress: temporary files of killed writes pile up (%zu)\n", left);
        status = 1;
    }
    std::error_code ignored;
    if (!status) std::filesystem::remove_all(folder_pattern, ignored);
    else std::fprintf(stderr, "kill stress: the folder stays at %s\n", folder_pattern.c_str());
    return status;
}
