#pragma once
// Runs the real program in a private HOME/XDG world and watches its X11 windows.
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tesvar::integration {

// A temporary world: HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR (0700) and a working folder.
struct World {
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    std::filesystem::path root, home, data, runtime, cwd;
    std::filesystem::path app_data() const;  // data/<identifier>
    std::filesystem::path log_file() const;  // app_data/logs/Tesvar.log
};

class Program {
public:
    // Starts TESVAR_BINARY in `cwd` with the world's environment plus `extra` (value nullopt unsets).
    Program(const World& world, std::filesystem::path cwd = {},
            std::map<std::string, std::optional<std::string>> extra = {});
    ~Program();  // kills it if still running
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Exit code once it has ended within `limit`; none when it still runs.
    std::optional<int> wait(std::chrono::milliseconds limit);
    void kill();
    std::string err() const;
    std::string out() const;
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    std::filesystem::path stdout_path_, stderr_path_;
};

// An X connection to $DISPLAY for looking at windows.
class XView {
public:
    XView();
    ~XView();
    bool ok() const { return display_ != nullptr; }
    Display* display() const { return display_; }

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

private:
    Display* display_ = nullptr;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace tesvar::integration
