#pragma once
// The in-memory platform for unit tests: windows, several monitors with scale factors, an
// event loop driven by the test, and failures the test switches on.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/backend.hpp"

namespace tesvar::fakes {

using namespace tesvar::platform;

class FakeBackend;

class FakeWindow final : public Window {
public:
    FakeWindow(FakeBackend& backend, WindowConfig config);

    const std::string& label() const override { return config.label; }
    Status show() override;
    Status hide() override;
    Result<bool> is_visible() override;
    Status set_content_protected(bool enabled) override;
    Status set_ignore_cursor_events(bool ignore) override;
    Status set_focus() override;
    Status center() override;
    Status set_size(LogicalSize size) override;
    Status set_position(LogicalPosition position) override;
    Result<PhysicalPosition> outer_position() override;
    Result<PhysicalSize> outer_size() override;
    Result<PhysicalSize> inner_size() override;
    Result<double> scale_factor() override;
    Result<std::optional<Monitor>> current_monitor() override;
    Status start_dragging() override;
    Status toggle_maximize() override;
    Status close() override;
    void on_event(std::function<void(const WindowEvent&)> handler) override;
    void evaluate_script(std::string script) override;

    // Test controls and observations; guarded by the backend's mutex.
    void emit(const WindowEvent& event);  // as the window system would
    std::vector<std::string> scripts() const;
    // `calls` copied under the lock, for reading while tasks may still call the window.
    std::vector<std::string> recorded_calls() const;
    // Only the "show" and "hide" calls: a reveal's capture protection follows 250 ms later,
    // whenever the operation under test takes that long.
    std::vector<std::string> visibility_calls() const;

    WindowConfig config;
    bool visible = false;
    bool focused = false;
    bool content_protected = false;
    bool ignore_cursor = false;
    bool destroyed = false;
    bool maximized = false;
    int show_count = 0;
    int center_count = 0;
    double scale = 1.0;
    PhysicalPosition position;
    PhysicalSize size;
    std::optional<std::string> fail_protection;  // error text set_content_protected answers
    std::optional<std::string> fail_ignore_cursor;  // error text set_ignore_cursor_events answers
    bool fail_scale = false;
    std::optional<std::string> fail_visibility;  // error text is_visible answers
    std::function<void()> on_hide;                 // runs after each hide, outside the lock
    bool fail_position = false;
    bool fail_size = false;
    std::vector<std::string> calls;  // "show", "hide", "set_size 500x600", ...

private:
    FakeBackend& backend_;
    std::vector<std::function<void(const WindowEvent&)>> handlers_;
    std::vector<std::string> scripts_;
};

class FakeBackend final : public Backend {
public:
    FakeBackend();

    Status init(const DesktopSettings& given) override {
        settings = given;
        return init_error ? Status(fail(*init_error)) : Status{};
    }
    void set_page_host(std::shared_ptr<PageHost> host) override { page_host = std::move(host); }
    void set_window_icon(std::string_view rgba, int) override { window_icon = std::string(rgba); }
    Result<WindowHandle> create_window(const WindowConfig& config) override;
    WindowHandle window(std::string_view label) override;
    std::vector<WindowHandle> windows() override;
    Result<std::vector<Monitor>> monitors() override;
    Status clear_local_storage() override;
    void post(std::function<void()> job) override;
    bool on_event_thread() const override;
    int run(std::function<void()> ready) override;
    void quit(int exit_code) override;

    // Runs queued jobs on the calling thread (the test is the event loop between runs).
    size_t drain();
    std::shared_ptr<FakeWindow> fake_window(std::string_view label);
    // Destroys a window as the user closing it would.
    void destroy(std::string_view label);

    std::vector<Monitor> monitor_list;
    std::optional<std::string> monitors_error;
    std::optional<std::string> init_error;
    platform::DesktopSettings settings;  // what init was given
    std::optional<std::string> create_error;
    int local_storage_cleared = 0;                         // how many times clear_local_storage ran
    std::optional<std::string> clear_local_storage_error;  // error text clear_local_storage answers
    std::shared_ptr<PageHost> page_host;
    std::string window_icon;
    std::optional<int> exit_code;
    std::mutex mutex;

private:
    std::thread::id loop_thread_;
    std::deque<std::function<void()>> jobs_;
    std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
    bool quitting_ = false;
};

}  // namespace tesvar::fakes
