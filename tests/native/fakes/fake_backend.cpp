/*
 * Implements the fake platform. All FakeWindow methods lock the backend's one mutex, so window
 * state, the window map and the job queue never change in the middle of one another's updates.
 * Most window calls also append a text entry to `calls` for the test to check. FakeBackend keeps
 * windows by label, queues posted jobs for the test to run with drain(), and records an exit code
 * on quit or when the last window is destroyed. Callbacks that may call back into the fake, such
 * as on_hide, event handlers and the page host, run after the lock is released.
 */
#include "fakes/fake_backend.hpp"

#include <cmath>

#include <fmt/format.h>

namespace tesvar::fakes {

FakeWindow::FakeWindow(FakeBackend& backend, WindowConfig c) : config(std::move(c)), backend_(backend) {
    // The physical size starts at the configured logical size, as if the scale were 1.
    size = {static_cast<uint32_t>(config.inner_size.width), static_cast<uint32_t>(config.inner_size.height)};
    visible = config.visible;
}

// Holds the backend mutex for the rest of the enclosing block and fails any call on a destroyed
// window, so a window the user closed answers with an error instead of changing state.
#define FAKE_GUARD                          \
    std::lock_guard lock(backend_.mutex); \
    if (destroyed) return fail("the window has been closed")

Status FakeWindow::show() {
    FAKE_GUARD;
    visible = true;
    ++show_count;
    calls.push_back("show");
    return {};
}

Status FakeWindow::hide() {
    std::function<void()> observe;
    {
        FAKE_GUARD;
        visible = false;
        calls.push_back("hide");
        observe = on_hide;
    }
    if (observe) observe();
    return {};
}

Result<bool> FakeWindow::is_visible() {
    FAKE_GUARD;
    if (fail_visibility) return fail(*fail_visibility);
    return visible;
}

Status FakeWindow::set_content_protected(bool enabled) {
    FAKE_GUARD;
    // The call is recorded even when it fails, so tests see attempts; the state changes only on
    // success.
    calls.push_back(fmt::format("set_content_protected {}", enabled));
    if (fail_protection) return fail(*fail_protection);
    content_protected = enabled;
    return {};
}

Status FakeWindow::set_ignore_cursor_events(bool ignore) {
    FAKE_GUARD;
    calls.push_back(fmt::format("set_ignore_cursor_events {}", ignore));
    if (fail_ignore_cursor) return fail(*fail_ignore_cursor);
    ignore_cursor = ignore;
    return {};
}

Status FakeWindow::set_focus() {
    FAKE_GUARD;
    focused = true;
    calls.push_back("set_focus");
    return {};
}

Status FakeWindow::center() {
    FAKE_GUARD;
    ++center_count;
    calls.push_back("center");
    return {};
}

Status FakeWindow::set_size(LogicalSize logical) {
    FAKE_GUARD;
    // Logical units are scaled and rounded: at scale 1.5 a 500x600 request stores 750x900 physical
    // pixels, while calls records "set_size 500x600".
    size = {static_cast<uint32_t>(std::lround(logical.width * scale)), static_cast<uint32_t>(std::lround(logical.height * scale))};
    calls.push_back(fmt::format("set_size {}x{}", logical.width, logical.height));
    return {};
}

Status FakeWindow::set_position(LogicalPosition logical) {
    FAKE_GUARD;
    // Same conversion as set_size: at scale 2, logical 10,20 stores physical 20,40.
    position = {static_cast<int32_t>(std::lround(logical.x * scale)), static_cast<int32_t>(std::lround(logical.y * scale))};
    calls.push_back(fmt::format("set_position {},{}", logical.x, logical.y));
    return {};
}

Result<PhysicalPosition> FakeWindow::outer_position() {
    FAKE_GUARD;
    // The error text is fixed; fail_position only switches the failure on.
    if (fail_position) return fail("position unavailable");
    return position;
}

Result<PhysicalSize> FakeWindow::outer_size() {
    FAKE_GUARD;
    if (fail_size) return fail("size unavailable");
    return size;
}

Result<PhysicalSize> FakeWindow::inner_size() {
    FAKE_GUARD;
    if (fail_size) return fail("size unavailable");
    // Inner and outer size both answer the same stored size.
    return size;
}

Result<double> FakeWindow::scale_factor() {
    FAKE_GUARD;
    if (fail_scale) return fail("scale unavailable");
    return scale;
}

Result<std::optional<Monitor>> FakeWindow::current_monitor() {
    FAKE_GUARD;
    for (const auto& monitor : backend_.monitor_list) {
        // The window's top-left corner is tested against each monitor's half-open rectangle in
        // list order; for a 1920x1080 monitor at 0,0, x 1920 is outside.
        const bool inside = position.x >= monitor.position.x &&
                            position.x < monitor.position.x + static_cast<int32_t>(monitor.size.width) &&
                            position.y >= monitor.position.y &&
                            position.y < monitor.position.y + static_cast<int32_t>(monitor.size.height);
        if (inside) return std::optional(monitor);
    }
    // A window on no listed monitor reports the first one; only an empty list gives no monitor.
    if (!backend_.monitor_list.empty()) return std::optional(backend_.monitor_list.front());
    return std::optional<Monitor>{};
}

Status FakeWindow::start_dragging() {
    FAKE_GUARD;
    calls.push_back("start_dragging");
    return {};
}

Status FakeWindow::toggle_maximize() {
    FAKE_GUARD;
    calls.push_back("toggle_maximize");
    // A window not configured as resizable records the call but keeps its state.
    if (config.resizable) maximized = !maximized;
    return {};
}

Status FakeWindow::close() {
    // Goes through the backend so the window leaves the map and the page host hears of it, as with
    // a user close.
    backend_.destroy(config.label);
    return {};
}

void FakeWindow::on_event(std::function<void(const WindowEvent&)> handler) {
    std::lock_guard lock(backend_.mutex);
    handlers_.push_back(std::move(handler));
}

void FakeWindow::evaluate_script(std::string script) {
    std::lock_guard lock(backend_.mutex);
    // Scripts sent to a destroyed window are dropped without error.
    if (!destroyed) scripts_.push_back(std::move(script));
}

std::vector<std::string> FakeWindow::scripts() const {
    std::lock_guard lock(backend_.mutex);
    return scripts_;
}

std::vector<std::string> FakeWindow::recorded_calls() const {
    std::lock_guard lock(backend_.mutex);
    return calls;
}

std::vector<std::string> FakeWindow::visibility_calls() const {
    auto shown = recorded_calls();
    // Keeps the order of show and hide calls while dropping every other entry.
    std::erase_if(shown, [](const std::string& call) { return call != "show" && call != "hide"; });
    return shown;
}

void FakeWindow::emit(const WindowEvent& event) {
    std::vector<std::function<void(const WindowEvent&)>> handlers;
    {
        std::lock_guard lock(backend_.mutex);
        // moved and resized events update the stored geometry first, so handlers reading position
        // or size see the new values.
        if (event.kind == WindowEventKind::moved) position = event.position;
        if (event.kind == WindowEventKind::resized) size = event.size;
        // Handlers are copied and run outside the lock, so a handler may call the window or
        // register more handlers.
        handlers = handlers_;
    }
    for (const auto& handler : handlers) handler(event);
}

#undef FAKE_GUARD

// The constructing thread counts as the event thread until run() is called.
FakeBackend::FakeBackend() : loop_thread_(std::this_thread::get_id()) {
    // One 1920x1080 monitor at the origin unless the test changes monitor_list.
    monitor_list.push_back(Monitor{"fake-1", {0, 0}, {1920, 1080}, 1.0, true});
}

Result<WindowHandle> FakeBackend::create_window(const WindowConfig& config) {
    std::lock_guard lock(mutex);
    if (create_error) return fail(*create_error);
    // Labels are unique: a second window with the same label fails instead of replacing the first.
    if (windows_.contains(config.label)) return fail(fmt::format("a window labelled `{}` already exists", config.label));
    auto window = std::make_shared<FakeWindow>(*this, config);
    windows_.emplace(config.label, window);
    return WindowHandle(window);
}

WindowHandle FakeBackend::window(std::string_view label) { return fake_window(label); }

std::shared_ptr<FakeWindow> FakeBackend::fake_window(std::string_view label) {
    std::lock_guard lock(mutex);
    const auto it = windows_.find(label);
    // An unknown label gives a null pointer, through window() as well.
    return it == windows_.end() ? nullptr : it->second;
}

std::vector<WindowHandle> FakeBackend::windows() {
    std::lock_guard lock(mutex);
    std::vector<WindowHandle> all;
    // Windows come back ordered by label, as the map keeps them.
    for (const auto& [label, window] : windows_) all.push_back(window);
    return all;
}

Result<std::vector<Monitor>> FakeBackend::monitors() {
    std::lock_guard lock(mutex);
    if (monitors_error) return fail(*monitors_error);
    return monitor_list;
}

Status FakeBackend::clear_local_storage() {
    std::lock_guard lock(mutex);
    if (clear_local_storage_error) return fail(*clear_local_storage_error);
    local_storage_cleared += 1;
    return {};
}

void FakeBackend::post(std::function<void()> job) {
    std::lock_guard lock(mutex);
    jobs_.push_back(std::move(job));
}

bool FakeBackend::on_event_thread() const { return std::this_thread::get_id() == loop_thread_; }

// Each job is taken under the lock and run without it, so a job may post more jobs; those run in
// the same drain, which returns the count of jobs run once the queue is empty.
size_t FakeBackend::drain() {
    size_t ran = 0;
    while (true) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex);
            if (jobs_.empty()) return ran;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
        ++ran;
    }
}

int FakeBackend::run(std::function<void()> ready) {
    // From here on on_event_thread() answers true only on the thread that called run().
    loop_thread_ = std::this_thread::get_id();
    ready();
    // Runs jobs queued before and during ready(), and any they post; jobs posted after run()
    // returns wait for the test's drain().
    drain();
    std::lock_guard lock(mutex);
    // Returns 0 when neither quit nor closing the last window set an exit code.
    return exit_code.value_or(0);
}

void FakeBackend::quit(int code) {
    std::lock_guard lock(mutex);
    // The first exit code wins; later quits do not overwrite it.
    if (!exit_code) exit_code = code;
}

void FakeBackend::destroy(std::string_view label) {
    std::shared_ptr<FakeWindow> gone;
    {
        std::lock_guard lock(mutex);
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        gone = it->second;
        // Marked destroyed before leaving the map, so handles the program still holds fail through
        // FAKE_GUARD.
        gone->destroyed = true;
        windows_.erase(it);
        // Destroying the last window ends the app with code 0, unless an exit code was already
        // set.
        if (windows_.empty() && !exit_code) exit_code = 0;
    }
    // The page host is told only for a window that existed, after the lock is released, so it may
    // call back into the backend.
    if (page_host) page_host->on_window_destroyed(std::string(label));
}

}  // namespace tesvar::fakes
