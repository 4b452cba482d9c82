/*
 * Starts the program under test in an isolated set of folders and looks at its X11 windows. World
 * creates home, data, runtime and work folders under a temporary root. Program copies the test's
 * own environment, points HOME and the XDG variables at those folders, overrides or unsets a few
 * more, then applies the caller's `extra` last. It starts the binary as a ChildProcess and sends
 * its output and error to files, which out() and err() read back. XView holds one Xlib connection
 * and polls the root's children until a viewable window matches both title and pid.
 */
#include "program.hpp"

#include "fakes/test_support.hpp"

#include <fmt/format.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

// The constructor copies every variable from this list before overriding some of them.
extern char** environ;

namespace tesvar::integration {

World::World() {
    home = root / "home";
    data = root / "data";
    runtime = root / "runtime";
    cwd = root / "work";
    // XDG_RUNTIME_DIR must be accessible only by its owner, hence mode 0700 on the runtime folder.
    for (const auto& folder : {home, data, runtime, cwd}) std::filesystem::create_directories(folder);
    ::chmod(runtime.c_str(), 0700);
}

std::filesystem::path World::app_data() const { return data / TESVAR_IDENTIFIER; }
std::filesystem::path World::log_file() const { return app_data() / "logs" / "Tesvar.log"; }

Program::Program(const World& world, std::filesystem::path cwd, std::map<std::string, std::optional<std::string>> extra,
                 std::string binary) {
    if (cwd.empty()) cwd = world.cwd;
    root_ = world.root;
    // Combining the test's pid with a random number gives each Program in the same world its own
    // output files; error goes to the same name plus ".err".
    stdout_path_ = world.root / ("stdout-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
    stderr_path_ = stdout_path_.string() + ".err";

    std::map<std::string, std::optional<std::string>> env;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        const auto equals = text.find('=');
        // Splitting at the first '=' keeps any '=' inside the value, as in "A=b=c" giving key "A"
        // and value "b=c"; entries without '=' are skipped.
        if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    env["HOME"] = world.home.string();
    env["XDG_DATA_HOME"] = world.data.string();
    env["XDG_CONFIG_HOME"] = (world.home / ".config").string();
    env["XDG_CACHE_HOME"] = (world.home / ".cache").string();
    env["XDG_RUNTIME_DIR"] = world.runtime.string();
    // The session bus is the world's own (XDG_RUNTIME_DIR/bus), when a test starts one.
    env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    env["GOOGLE_DESKTOP_OAUTH_CLIENT_ID"] = std::nullopt;
    env["TESVAR_DEBUG"] = std::nullopt;
    env["AI_PROXY_URL"] = "http://127.0.0.1:9/";  // tests never reach the network
    // Applied after the defaults so a test can override or unset any of them; for example,
    // TESVAR_DEBUG is unset above and set back to "1" by a test's extra map.
    for (auto& [key, value] : extra) env[key] = value;
    std::vector<std::string> strings;
    // Entries holding nullopt are dropped here, which is how a variable gets unset in the child.
    for (const auto& [key, value] : env)
        if (value) strings.push_back(key + "=" + *value);
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{binary}, strings, stdout_path_, stderr_path_, cwd);
}

std::string Program::err() const { return testing::read_file(stderr_path_); }
std::string Program::out() const { return testing::read_file(stdout_path_); }

std::string Program::threads() const {
    if (!tool_installed("gdb")) return "(gdb is not installed: no stacks)";
    const auto stacks = root_ / fmt::format("stacks-{}.txt", pid());
    (void)std::system(fmt::format("timeout 60 gdb -p {} -batch -ex 'thread apply all bt' > '{}' 2>&1", pid(), stacks.string()).c_str());
    return testing::read_file(stacks);
}

namespace {

// Saved so that X errors other than BadWindow still reach whatever handler was installed before.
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
    // The handler is process-wide; installing it again would save ignore_vanished_windows as its
    // own predecessor, so other errors would recurse forever.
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
    // Asks for one 32-bit CARDINAL; Xlib hands format-32 data back as longs, hence the long read
    // below.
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
    std::optional<Window> found;
    wait_until([&] {
        Window root_return, parent;
        Window* children = nullptr;
        unsigned count = 0;
        // XSync flushes requests and waits for replies so the tree reflects windows mapped just
        // before this poll.
        XSync(display_, False);
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count)) return false;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* title = nullptr;
            // The title must equal `name` exactly; a window without _NET_WM_PID yields nullopt,
            // which never equals `pid`.
            const bool named = XFetchName(display_, children[i], &title) && title && name == title;
            if (title) XFree(title);
            if (named && window_pid(display_, children[i]) == pid && viewable(children[i])) found = children[i];
        }
        if (children) XFree(children);
        return found.has_value();
    }, limit);
    return found;
}

std::vector<std::string> XView::atoms(Window window, const char* property) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<std::string> names;
    // At most 64 atoms are read; further entries of a longer list are not returned.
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
    // Like the atoms, the values arrive as longs in format-32 data, `count` of them.
    std::vector<long> values(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    XFree(data);
    return values;
}

bool XView::input_shape_empty(Window window) {
    int count = 0, ordering = 0;
    // `count` starts at 0 and is the result, so a window whose input shape has no rectangles
    // reports empty.
    XRectangle* rectangles = XShapeGetRectangles(display_, window, ShapeInput, &count, &ordering);
    if (rectangles) XFree(rectangles);
    return count == 0;
}

XView::Geometry XView::geometry(Window window) {
    XWindowAttributes attributes{};
    // The attributes are zero-initialised, so a failed query gives a size of 0 × 0.
    XGetWindowAttributes(display_, window, &attributes);
    int x = 0, y = 0;
    Window child;
    // Translating the window's own origin (0, 0) into root coordinates gives its position on
    // screen, including any offset from a parent frame.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height)};
}

}  // namespace tesvar::integration
