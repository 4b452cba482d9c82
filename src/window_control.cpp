#include "window_control.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/env_file.hpp"
#include "base/log.hpp"

namespace tesvar {

using namespace platform;

void reveal_window(App& app, WindowHandle window) {
    if (!window) return;
    (void)window->show();
    if (env_var_read("TESVAR_DEBUG")) {
        log_info(kWindowTarget, "[window] TESVAR_DEBUG set — leaving content protection OFF");
        return;
    }
    app.spawn_task([](Runtime& runtime, WindowHandle window) -> Task<void> {
        co_await runtime.sleep_for(kProtectionDelay);
        if (auto protected_ = window->set_content_protected(true); protected_)
            log_info(kWindowTarget, "[window] Content protection enabled");
        else
            log_warn(kWindowTarget, "[window] Failed to enable content protection: {}", protected_.error());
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

// The latest size report of a burst, applied once it has settled.
Task<void> fit_to_content(App& app, AppState& state, ContentDimensions requested) {
    const uint64_t generation = state.content_size_requests.fetch_add(1) + 1;
    co_await app.runtime().sleep_for(kContentSettleDelay);
    if (state.content_size_requests.load() != generation) co_return;

    auto main = app.window_get("main");
    if (!main) co_return;
    const auto monitor = main->current_monitor();
    if (!monitor || !*monitor) co_return;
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
}

}  // namespace

Task<Result<Json>> update_content_dimensions(CommandContext context) {
    auto dimensions = command_arg(context.request, contract::update_content_dimensions::dimensions);
    if (!dimensions) co_return fail(dimensions.error());
    // A report of nothing is no report: it must not supersede one that is waiting.
    if (dimensions->width > 0 && dimensions->height > 0)
        co_await fit_to_content(context.app, *context.state, *dimensions);
    co_return nullptr;
}

}  // namespace tesvar

namespace tesvar::platform {

Result<ContentDimensions> ArgDecoder<ContentDimensions>::decode(const Json& value) {
    if (!value.is_object()) return fail(type_error_text(value, "struct ContentDimensions"));
    auto width = record_field<double>(value, "width");
    if (!width) return fail(width.error());
    auto height = record_field<double>(value, "height");
    if (!height) return fail(height.error());
    return ContentDimensions{*width, *height};
}

}  // namespace tesvar::platform
