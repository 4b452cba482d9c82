#include "program.hpp"

#include "fakes/test_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace tesvar::integration {

World::World() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tesvar-it-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    home = root / "home";
    data = root / "data";
    runtime = root / "runtime";
    cwd = root / "work";
    for (const auto& folder : {home, data, runtime, cwd}) std::filesystem::create_directories(folder);
    ::chmod(runtime.c_str(), 0700);
}

World::~World() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

std::filesystem::path World::app_data() const { return data / TESVAR_IDENTIFIER; }
std::filesystem::path World::log_file() const { return app_data() / "logs" / "Tesvar.log"; }

Program::Program(const World& world, std::filesystem::path cwd, std::map<std::string, std::optional<std::string>> extra,
                 std::string binary) {
    if (cwd.empty()) cwd = world.cwd;
    stdout_path_ = world.root / ("stdout-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
    stderr_path_ = stdout_path_.string() + ".err";

    std::map<std::string, std::optional<std::string>> env;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    env["HOME"] = world.home.string();
    env["XDG_DATA_HOME"] = world.data.string();
    env["XDG_RUNTIME_DIR"] = world.runtime.string();
    env["GOOGLE_DESKTOP_OAUTH_CLIENT_ID"] = std::nullopt;
    env["TESVAR_DEBUG"] = std::nullopt;
    env["AI_PROXY_URL"] = "http://127.0.0.1:9/";  // tests never reach the network
    for (auto& [key, value] : extra) env[key] = value;
    std::vector<std::string> strings;
    for (const auto& [key, value] : env)
        if (value) strings.push_back(key + "=" + *value);
    std::vector<char*> envp;
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    char* argv[] = {binary.data(), nullptr};
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

Program::~Program() { kill(); }

std::optional<int> Program::wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Program::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!wait(std::chrono::seconds(3))) {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

std::string Program::err() const { return testing::read_file(stderr_path_); }
std::string Program::out() const { return testing::read_file(stdout_path_); }

namespace {

XErrorHandler previous_x_handler = nullptr;

// A window can vanish between listing it and reading its properties (another program's
// window closing): that BadWindow is part of looking, not a failure of the test.
int ignore_vanished_windows(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow) return 0;
    return previous_x_handler ? previous_x_handler(display, error) : 0;
}

}  // namespace

XView::XView() : display_(XOpenDisplay(nullptr)) {
    static std::once_flag installed;
    std::call_once(installed, [] { previous_x_handler = XSetErrorHandler(ignore_vanished_windows); });
}
XView::~XView() {
    if (display_) XCloseDisplay(display_);
}

namespace {

std::optional<long> window_pid(Display* display, Window window) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
            Success ||
        !data || count == 0) {
        if (data) XFree(data);
        return std::nullopt;
    }
    const long pid = *reinterpret_cast<long*>(data);
    XFree(data);
    return pid;
}

}  // namespace

bool XView::viewable(Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) return false;
    return attributes.map_state == IsViewable;
}

std::optional<Window> XView::wait_for_window(int pid, const std::string& name, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (bool first = true; first || std::chrono::steady_clock::now() < deadline; first = false) {
        Window root_return, parent;
        Window* children = nullptr;
        unsigned count = 0;
        XSync(display_, False);
        if (XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) {
                char* title = nullptr;
                const bool named = XFetchName(display_, children[i], &title) && title && name == title;
                if (title) XFree(title);
                if (named && window_pid(display_, children[i]) == pid && viewable(children[i])) {
                    const Window found = children[i];
                    XFree(children);
                    return found;
                }
            }
            if (children) XFree(children);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

std::vector<std::string> XView::atoms(Window window, const char* property) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<std::string> names;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, property, False), 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
        auto* list = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            char* atom_name = XGetAtomName(display_, list[i]);
            names.emplace_back(atom_name);
            XFree(atom_name);
        }
    }
    if (data) XFree(data);
    return names;
}

std::optional<std::vector<long>> XView::cardinals(Window window, const char* property, const char* type_name) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const Atom wanted = XInternAtom(display_, type_name, False);
    if (XGetWindowProperty(display_, window, XInternAtom(display_, property, False), 0, 64, False, wanted, &type, &format,
                           &count, &after, &data) != Success ||
        !data) {
        if (data) XFree(data);
        return std::nullopt;
    }
    std::vector<long> values(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    XFree(data);
    return values;
}

XView::Geometry XView::geometry(Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height)};
}

}  // namespace tesvar::integration
