#pragma once
// Runs the real program in a private HOME/XDG world and watches its X11 windows.
#include <X11/Xlib.h>

#include "child_process.hpp"
#include "fakes/test_support.hpp"

#include <chrono>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tesvar::integration {

// A temporary world: HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR (0700) and a working folder.
struct World {
    World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    testing::TempDir folder;
    std::filesystem::path root = folder.path(), home, data, runtime, cwd;
    std::filesystem::path app_data() const;  // data/<identifier>
    std::filesystem::path log_file() const;  // app_data/logs/Tesvar.log
};

// The program under test (TESVAR_BINARY, or another host binary) in `world`.
class Program {
public:
    // Starts `binary` in `cwd` with the world's environment plus `extra` (value nullopt unsets).
    Program(const World& world, std::filesystem::path cwd = {},
            std::map<std::string, std::optional<std::string>> extra = {}, std::string binary = TESVAR_BINARY);
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return process_->started(); }
    std::optional<int> wait(std::chrono::milliseconds limit) { return process_->wait(limit); }
    void kill() { process_->stop(); }
    std::string err() const;
    std::string out() const;
    int pid() const { return process_->pid(); }
    // Where each thread of a program that did not end stands (its stacks, when gdb is installed).
    std::string threads() const;

private:
    std::filesystem::path root_, stdout_path_, stderr_path_;
    std::unique_ptr<ChildProcess> process_;
};

// An X connection to $DISPLAY for looking at windows.
class XView {
public:
    XView();
    ~XView();
    bool ok() const { return display_ != nullptr; }
    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }

    // The viewable top-level window of `pid` named `name`, waiting up to `limit`.
    std::optional<Window> wait_for_window(int pid, const std::string& name, std::chrono::milliseconds limit);
    bool viewable(Window window);
    std::vector<std::string> atoms(Window window, const char* property);
    std::optional<std::vector<long>> cardinals(Window window, const char* property, const char* type);
    // Position of the window on the root and its size.
    struct Geometry {
        int x, y;
        unsigned width, height;
    };
    Geometry geometry(Window window);
    // Whether the window takes no pointer input at all.
    bool input_shape_empty(Window window);

private:
    Display* display_ = nullptr;
};

using testing::read_file;
using testing::wait_until;
using testing::write_file;

}  // namespace tesvar::integration
