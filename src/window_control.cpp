#include "window_control.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "base/env_file.hpp"
#include "base/log.hpp"

namespace tesvar {

using namespace platform;

namespace {

// What the last protection attempt of each window failed with. A desktop that cannot protect any
// window (X11) fails the same way at every reveal: said once, the warning stands for the rest
// of the run, and its repeats would push every other record out of the 40,000-byte log.
class ProtectionFailures {
public:
    // True when `failure` is news for the window: its first, or another than the last one.
    bool is_news(const WindowHandle& window, const std::string& failure) {
        std::lock_guard lock(mutex_);
        std::erase_if(last_, [](const auto& entry) { return entry.first.expired(); });
        auto [it, added] = last_.try_emplace(window, failure);
        if (added) return true;
        if (it->second == failure) return false;
        it->second = failure;
        return true;
    }
    void succeeded(const WindowHandle& window) {
        std::lock_guard lock(mutex_);
        last_.erase(window);
    }

private:
    std::mutex mutex_;
    std::map<std::weak_ptr<Window>, std::string, std::owner_less<>> last_;
};

ProtectionFailures& protection_failures() {
    static ProtectionFailures failures;
    return failures;
}

}  // namespace

void reveal_window(App& app, WindowHandle window) {
    if (!window) return;
    (void)window->show();
    if (env_var_read("TESVAR_DEBUG")) {
        log_info(kWindowTarget, "[window] TESVAR_DEBUG set — leaving content protection OFF");
        return;
    }
    app.spawn_task([](Runtime& runtime, WindowHandle window) -> Task<void> {
        co_await runtime.sleep_for(kProtectionDelay);
        if (auto protected_ = window->set_content_protected(true); protected_) {
            protection_failures().succeeded(window);
            log_info(kWindowTarget, "[window] Content protection enabled");
        } else if (protection_failures().is_news(window, protected_.error())) {
            log_warn(kWindowTarget, "[window] Failed to enable content protection: {}", protected_.error());
        }
    }(app.runtime(), std::move(window)));
}

void on_second_launch(App& app) {
    if (auto main = app.window_get("main")) reveal_window(app, std::move(main));
}

namespace {

std::optional<double> number_at(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Shortest decimal form of a coordinate: -32000, 12.5.
std::string shortest(double value) { return fmt::format("{}", value); }

}  // namespace

void restore_window_bounds(App& app, Store& store, Window& window) {
    const auto bounds = store.get("windowBounds");
    if (!bounds) return;
    const double width = number_at(*bounds, "width").value_or(360);
    const double height = number_at(*bounds, "height").value_or(600);
    (void)window.set_size({width, height});

    const auto x = number_at(*bounds, "x");
    const auto y = number_at(*bounds, "y");
    if (!x || !y) {
        (void)window.center();
        return;
    }
    const double scale = window.scale_factor().value_or(1.0);
    const auto monitors = app.monitors_available();
    if (!monitors) {
        (void)window.set_position({*x, *y});
        return;
    }
    for (const auto& monitor : *monitors) {
        const double left = monitor.position.x / scale;
        const double top = monitor.position.y / scale;
        const double right = left + monitor.size.width / scale;
        const double bottom = top + monitor.size.height / scale;
        if (left <= *x && *x < right && top <= *y && *y < bottom) {
            (void)window.set_position({*x, *y});
            return;
        }
    }
    log_warn(kWindowTarget, "[window] Restored position ({}, {}) is off every connected monitor — centering instead.",
             shortest(*x), shortest(*y));
    (void)window.center();
}

void attach_bounds_saver(App& app, Window& window) {
    window.on_event([&app, label = window.label()](const WindowEvent& event) {
        if (event.kind != WindowEventKind::moved && event.kind != WindowEventKind::resized) return;
        auto store = app.stores().open(kWindowStateFile);
        if (!store) return;
        auto window = app.window_get(label);
        if (!window) return;
        const double scale = window->scale_factor().value_or(1.0);
        const Json stored = (*store)->get("windowBounds").value_or(Json::object());
        // Members the file does not hold yet come from the window as it is now, so a first
        // resize before any move never sends the overlay to the corner at the next start.
        auto current = [&](const char* key, auto read, double fallback) {
            if (auto value = number_at(stored, key)) return *value;
            if (auto live = read()) return *live;
            return fallback;
        };
        double x = current("x", [&]() -> std::optional<double> {
            auto p = window->outer_position();
            return p ? std::optional(p->x / scale) : std::nullopt;
        }, 0);
        double y = current("y", [&]() -> std::optional<double> {
            auto p = window->outer_position();
            return p ? std::optional(p->y / scale) : std::nullopt;
        }, 0);
        double width = current("width", [&]() -> std::optional<double> {
            auto s = window->inner_size();
            return s ? std::optional(s->width / scale) : std::nullopt;
        }, 360);
        double height = current("height", [&]() -> std::optional<double> {
            auto s = window->inner_size();
            return s ? std::optional(s->height / scale) : std::nullopt;
        }, 600);
        if (event.kind == WindowEventKind::moved) {
            x = event.position.x / scale;
            y = event.position.y / scale;
        } else {
            width = event.size.width / scale;
            height = event.size.height / scale;
        }
        (*store)->set("windowBounds", Json{{"x", x}, {"y", y}, {"width", width}, {"height", height}});
        (*store)->save_after_rest(app.runtime(), kBoundsRestDelay);
    });
}

namespace {

// The latest size report of a burst, applied once it has settled. `generation` is the number
// the report took when it arrived.
Task<Result<Json>> fit_to_content(App& app, std::shared_ptr<AppState> state, ContentDimensions requested,
                                  uint64_t generation) {
    co_await app.runtime().sleep_for(kContentSettleDelay);
    if (state->content_size_requests.load() != generation) co_return nullptr;

    auto main = app.window_get("main");
    if (!main) co_return nullptr;
    const auto monitor = main->current_monitor();
    if (!monitor || !*monitor) co_return nullptr;
    const double s = main->scale_factor().value_or(1.0);
    const double mx = (*monitor)->position.x / s;
    const double my = (*monitor)->position.y / s;
    const double mw = (*monitor)->size.width / s;
    const double mh = (*monitor)->size.height / s;

    const double max_width = std::max(std::floor(0.5 * mw), kMinContentWidth);
    const double w = std::min(max_width, std::max(kMinContentWidth, requested.width));
    const double h = std::min(std::ceil(requested.height), mh);

    double px = 0, py = 0;
    if (const auto position = main->outer_position()) {
        px = position->x / s;
        py = position->y / s;
    }
    (void)main->set_size({w, h});
    const double nx = std::min(std::max(px, mx), std::max(mx + mw - w, mx));
    const double ny = std::min(std::max(py, my), std::max(my + mh - h, my));
    (void)main->set_position({nx, ny});
    co_return nullptr;
}

Task<Result<Json>> answer_now(Result<Json> outcome) { co_return outcome; }

}  // namespace

// Not a coroutine: the dispatcher calls it on the event loop as a report arrives, so the
// reports of a burst take their numbers in the order the page sent them.
Task<Result<Json>> update_content_dimensions(CommandContext context) {
    auto args = contract::update_content_dimensions::decode(context.request);
    if (!args) return answer_now(fail(args.error()));
    const ContentDimensions& dimensions = args->dimensions;
    // A report of nothing is no report: it must not supersede one that is waiting.
    if (!(dimensions.width > 0 && dimensions.height > 0)) return answer_now(nullptr);
    const uint64_t generation = context.state->content_size_requests.fetch_add(1) + 1;
    return fit_to_content(context.app, context.state, dimensions, generation);
}

}  // namespace tesvar
