#include "gtk/gtk_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <future>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "gtk/gtk_backend.hpp"

namespace tesvar::platform::gtk {
namespace {

constexpr const char* kClosed = "the window has been closed";

Monitor monitor_from_gdk(GdkMonitor* monitor, bool primary) {
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return Monitor{model ? model : "",
                   {geometry.x * scale, geometry.y * scale},
                   {static_cast<uint32_t>(geometry.width * scale), static_cast<uint32_t>(geometry.height * scale)},
                   static_cast<double>(scale),
                   primary};
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    static_cast<GtkWindowImpl*>(self)->handle_configure(event->x, event->y, event->width, event->height);
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkWindowImpl*>(self)->handle_focus(true);
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkWindowImpl*>(self)->handle_focus(false);
    return FALSE;
}

// A hidden view's timers otherwise fire once a second; the overlay keeps pumping live audio every
// 20 ms while the show shortcut has hidden it.
void disable_hidden_timer_throttling(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), "HiddenPageDOMTimerThrottling") == 0)
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
}

void on_destroy(GtkWidget*, gpointer self) { static_cast<GtkWindowImpl*>(self)->handle_destroyed(); }

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
    // Not a string: refused at once by the reply's last unref, as no request of ours looks so.
    if (!jsc_value_is_string(value)) return TRUE;
    char* text = jsc_value_to_string(value);
    static_cast<GtkWindowImpl*>(self)->handle_page_message(text ? text : "", jsc_value_get_context(value), reply);
    g_free(text);
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    const bool by_user = webkit_navigation_action_is_user_gesture(action);
    if (static_cast<GtkWindowImpl*>(self)->handle_navigation(uri ? uri : "", !new_window, by_user))
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    // A new document is on its way: it gets an interface with a key of its own. The change
    // reaches the web process before the document's bytes do, which the scheme handler here sends.
    if (event == WEBKIT_LOAD_STARTED) {
        static_cast<GtkWindowImpl*>(self)->handle_load_started();
        static_cast<GtkWindowImpl*>(self)->inject_page_interface(webkit_web_view_get_user_content_manager(view));
    }
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "used more memory than it may"
                      : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "was ended by the program"
                                                                        : "crashed or was killed";
    static_cast<GtkWindowImpl*>(self)->handle_web_process_ended(why);
}

// The window manager's close button asks the page first, so its leave-page question can keep
// unsaved work; the window goes only when the page lets it (the view's "close" signal).
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkWindowImpl*>(self)->handle_close_request();
    return TRUE;
}

void on_view_close(WebKitWebView*, gpointer self) { static_cast<GtkWindowImpl*>(self)->handle_page_closed(); }

// The sound check needs the microphone; nothing else (camera, screen, location, devices'
// names before a grant, notifications) is granted to any page.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self) {
    bool allowed = false;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        allowed = static_cast<GtkWindowImpl*>(self)->allows_media_request(
            webkit_user_media_permission_is_for_audio_device(media), webkit_user_media_permission_is_for_video_device(media),
            webkit_user_media_permission_is_for_display_device(media));
    }
    if (allowed)
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

bool is_embedded_uri(std::string_view uri) {
    const std::string_view origin = kPageOrigin;
    return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

}  // namespace

GtkWindowImpl::GtkWindowImpl(GtkBackend& backend, WindowConfig config) : backend_(backend), config_(std::move(config)) {}

GtkWindowImpl::~GtkWindowImpl() = default;

template <class F>
auto GtkWindowImpl::on_loop(F&& job) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    return backend_.call([&]() -> R {
        if (destroyed_ || !window_) return fail(kClosed);
        return job();
    });
}

Status GtkWindowImpl::build() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(config_.inner_size.width),
                                static_cast<int>(config_.inner_size.height));
    gtk_window_set_decorated(GTK_WINDOW(window_), config_.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(window_), config_.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), config_.skip_taskbar);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), config_.skip_taskbar);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), config_.focus);
    if (config_.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    if (config_.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window_);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
        gtk_widget_set_app_paintable(window_, TRUE);
    }
    // "Not resizable" holds for the user only: equal minimum and maximum hints keep the
    // window manager from resizing it, while the program still can.
    GdkGeometry hints{};
    int hint_mask = 0;
    if (config_.min_inner_size) {
        hints.min_width = static_cast<int>(config_.min_inner_size->width);
        hints.min_height = static_cast<int>(config_.min_inner_size->height);
        hint_mask |= GDK_HINT_MIN_SIZE;
    }
    if (!config_.resizable) {
        hints.min_width = hints.max_width = static_cast<int>(config_.inner_size.width);
        hints.min_height = hints.max_height = static_cast<int>(config_.inner_size.height);
        hint_mask |= GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    }
    if (hint_mask) gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, static_cast<GdkWindowHints>(hint_mask));

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    inject_page_interface(content);
    g_signal_connect(content, "script-message-with-reply-received::tesvar", G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tesvar", nullptr);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend_.web_context(), "user-content-manager",
                                         content, "is-controlled-by-automation", backend_.automation() ? TRUE : FALSE,
                                         nullptr));
    g_object_unref(content);
    if (config_.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, backend_.settings().developer_extras);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    disable_hidden_timer_throttling(settings);
    // Painted on the CPU, a change repaints and ships only what changed: a small change in the
    // workspace costs a fifth of the CPU it does composited without a GPU. A translucent window
    // stays composited, whole at every frame: WebKit's CPU-painted store blends each update over
    // what it held, so what such a window showed before would stay behind its translucent parts,
    // and compositing only the damage (UseDamagingInformationForCompositing) draws each frame into
    // the next of several shared-memory buffers without what the others got, which leaves the
    // rest of the window black or a few frames old.
    if (!config_.transparent) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);

    std::string url = config_.url;
    if (!url.starts_with("/")) url = "/" + url;
    webkit_web_view_load_uri(view_, (std::string(kPageOrigin) + url).c_str());
    if (config_.visible) gtk_widget_show(window_);
    return {};
}

Status GtkWindowImpl::show() {
    return on_loop([&]() -> Status {
        // GTK places a window it maps again as it placed it the first time (centred): it goes
        // where it was last, or where it was sent while hidden.
        std::optional<PhysicalPosition> place;
        if (!gtk_widget_get_visible(window_)) {
            place = known_position();
            if (place) {
                const double scale = gtk_widget_get_scale_factor(window_);
                gtk_window_move(GTK_WINDOW(window_), static_cast<int>(place->x / scale), static_cast<int>(place->y / scale));
            }
            // From here on the configure events tell; the first one repeats nothing it was told.
            if (hidden_position_) last_position_ = *std::exchange(hidden_position_, std::nullopt);
            if (hidden_size_) last_size_ = *std::exchange(hidden_size_, std::nullopt);
        }
        gtk_widget_show(window_);
        // GTK skips the move at the map when the place equals the one it asked for at an earlier
        // map (moves of a mapped window do not count with it): asked again, mapped, it is made.
        if (place && gtk_widget_get_mapped(window_)) {
            const double scale = gtk_widget_get_scale_factor(window_);
            gtk_window_move(GTK_WINDOW(window_), static_cast<int>(place->x / scale), static_cast<int>(place->y / scale));
        }
        // Unmapped or iconified from outside (another client, the window manager): map it again.
        if (GdkWindow* surface = gtk_widget_get_window(window_);
            surface && (gdk_window_get_state(surface) & (GDK_WINDOW_STATE_WITHDRAWN | GDK_WINDOW_STATE_ICONIFIED))) {
            gtk_window_deiconify(GTK_WINDOW(window_));
            gdk_window_show(surface);
        }
        return {};
    });
}

Status GtkWindowImpl::hide() {
    return on_loop([&]() -> Status {
        // Where it stands now, asked of the server: the configure event of a move just made may
        // come only after the hide, and then no longer tells where the window was.
        if (gtk_widget_get_visible(window_) && !hidden_position_ && gtk_widget_get_mapped(window_)) {
            int x = 0, y = 0;
            gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
            const int scale = gtk_widget_get_scale_factor(window_);
            hidden_position_ = PhysicalPosition{x * scale, y * scale};
        }
        gtk_widget_hide(window_);
        return {};
    });
}

Result<bool> GtkWindowImpl::is_visible() {
    return on_loop([&]() -> Result<bool> { return static_cast<bool>(gtk_widget_get_visible(window_)); });
}

Status GtkWindowImpl::set_content_protected(bool) {
    return on_loop([&]() -> Status {
        return fail("content protection is not available on X11: any client can read the screen");
    });
}

Status GtkWindowImpl::set_ignore_cursor_events(bool ignore) {
    return on_loop([&]() -> Status {
        GdkWindow* surface = gtk_widget_get_window(window_);
        if (!surface) return fail("the window is not realized yet");
        if (ignore) {
            cairo_region_t* nothing = cairo_region_create();
            gdk_window_input_shape_combine_region(surface, nothing, 0, 0);
            cairo_region_destroy(nothing);
        } else {
            gdk_window_input_shape_combine_region(surface, nullptr, 0, 0);
        }
        return {};
    });
}

Status GtkWindowImpl::set_focus() {
    return on_loop([&]() -> Status {
        gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
        return {};
    });
}

Status GtkWindowImpl::center() {
    return on_loop([&]() -> Status {
        GdkDisplay* display = gtk_widget_get_display(window_);
        GdkMonitor* monitor = monitor_now();
        if (!monitor) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return fail("no monitor to centre on");
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
        move_to(area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
        return {};
    });
}

Status GtkWindowImpl::set_size(LogicalSize size) {
    return on_loop([&]() -> Status {
        int width = std::max(1, static_cast<int>(std::lround(size.width)));
        int height = std::max(1, static_cast<int>(std::lround(size.height)));
        if (config_.min_inner_size) {
            width = std::max(width, static_cast<int>(config_.min_inner_size->width));
            height = std::max(height, static_cast<int>(config_.min_inner_size->height));
        }
        if (!config_.resizable) {
            GdkGeometry hints{};
            hints.min_width = hints.max_width = width;
            hints.min_height = hints.max_height = height;
            gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints,
                                          static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
        }
        gtk_window_resize(GTK_WINDOW(window_), width, height);
        if (!gtk_widget_get_visible(window_)) {
            const int scale = gtk_widget_get_scale_factor(window_);
            remember_hidden_size(PhysicalSize{static_cast<uint32_t>(width * scale), static_cast<uint32_t>(height * scale)});
        }
        return {};
    });
}

Status GtkWindowImpl::set_position(LogicalPosition position) {
    return on_loop([&]() -> Status {
        move_to(static_cast<int>(std::lround(position.x)), static_cast<int>(std::lround(position.y)));
        return {};
    });
}

Result<PhysicalPosition> GtkWindowImpl::outer_position() {
    return on_loop([&]() -> Result<PhysicalPosition> {
        // Hidden, GTK answers where it would place the window anew, not where it will show.
        if (!gtk_widget_get_visible(window_))
            if (const auto place = known_position()) return *place;
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
        const int scale = gtk_widget_get_scale_factor(window_);
        return PhysicalPosition{x * scale, y * scale};
    });
}

Result<PhysicalSize> GtkWindowImpl::outer_size() {
    return on_loop([&]() -> Result<PhysicalSize> {
        const int scale = gtk_widget_get_scale_factor(window_);
        // A hidden window's surface keeps the size it had when it was last shown.
        if (GdkWindow* surface = gtk_widget_get_window(window_); surface && gtk_widget_get_visible(window_)) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(surface, &frame);
            return PhysicalSize{static_cast<uint32_t>(frame.width * scale), static_cast<uint32_t>(frame.height * scale)};
        }
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
        return PhysicalSize{static_cast<uint32_t>(width * scale), static_cast<uint32_t>(height * scale)};
    });
}

Result<PhysicalSize> GtkWindowImpl::inner_size() {
    return on_loop([&]() -> Result<PhysicalSize> {
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
        const int scale = gtk_widget_get_scale_factor(window_);
        return PhysicalSize{static_cast<uint32_t>(width * scale), static_cast<uint32_t>(height * scale)};
    });
}

Result<double> GtkWindowImpl::scale_factor() {
    return on_loop([&]() -> Result<double> { return static_cast<double>(gtk_widget_get_scale_factor(window_)); });
}

Result<std::optional<Monitor>> GtkWindowImpl::current_monitor() {
    return on_loop([&]() -> Result<std::optional<Monitor>> {
        GdkDisplay* display = gtk_widget_get_display(window_);
        GdkMonitor* monitor = monitor_now();
        if (!monitor) return std::optional<Monitor>{};
        return std::optional(monitor_from_gdk(monitor, monitor == gdk_display_get_primary_monitor(display)));
    });
}

GdkMonitor* GtkWindowImpl::monitor_now() {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkWindow* surface = gtk_widget_get_window(window_);
    if (surface && gtk_widget_get_visible(window_)) return gdk_display_get_monitor_at_window(display, surface);
    // Hidden: the monitor it will show on, under the middle of where it will be.
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    if (const auto place = known_position()) {
        const int scale = gtk_widget_get_scale_factor(window_);
        x = place->x / scale;
        y = place->y / scale;
    } else {
        gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    }
    return gdk_display_get_monitor_at_point(display, x + width / 2, y + height / 2);
}

std::optional<PhysicalPosition> GtkWindowImpl::known_position() const {
    if (hidden_position_) return hidden_position_;
    if (have_geometry_) return last_position_;
    return std::nullopt;
}

void GtkWindowImpl::move_to(int x, int y) {
    gtk_window_move(GTK_WINDOW(window_), x, y);
    if (gtk_widget_get_visible(window_)) return;  // the configure event reports it
    const int scale = gtk_widget_get_scale_factor(window_);
    const PhysicalPosition position{x * scale, y * scale};
    const bool moved = known_position() != position;
    hidden_position_ = position;
    if (moved && have_geometry_) dispatch({WindowEventKind::moved, position, {}});
}

// An unmapped window gets no configure event: a move or resize made while it is hidden is
// reported at once, and is where and how large the next show makes it. Before the first show
// there is nothing to report: the first configure event reports both.
void GtkWindowImpl::remember_hidden_size(PhysicalSize size) {
    const bool resized = hidden_size_.value_or(last_size_) != size;
    hidden_size_ = size;
    if (resized && have_geometry_) dispatch({WindowEventKind::resized, {}, size});
}

Status GtkWindowImpl::start_dragging() {
    return on_loop([&]() -> Status {
        GdkDisplay* display = gtk_widget_get_display(window_);
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return fail("no pointer device to drag with");
        // The page asks after its mousedown, so a quick click can be over by now: a drag begun
        // then would have the window follow the pointer with no button held.
        GdkModifierType buttons{};
        gdk_device_get_state(pointer, gtk_widget_get_window(window_), nullptr, &buttons);
        if (!(buttons & GDK_BUTTON1_MASK)) return {};
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
        return {};
    });
}

Status GtkWindowImpl::toggle_maximize() {
    return on_loop([&]() -> Status {
        GtkWindow* window = GTK_WINDOW(window_);
        if (!gtk_window_get_resizable(window)) return {};
        if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
        else gtk_window_maximize(window);
        return {};
    });
}

Status GtkWindowImpl::close() {
    return on_loop([&]() -> Status {
        gtk_widget_destroy(window_);
        return {};
    });
}

void GtkWindowImpl::on_event(std::function<void(const WindowEvent&)> handler) {
    (void)on_loop([&]() -> Status {
        handlers_.push_back(std::move(handler));
        return {};
    });
}

// The page's pending answer and the script context its text is made in. Both belong to the
// event-loop thread, where they are released wherever the last owner lets them go.
struct GtkWindowImpl::PageReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    void answer(const std::string& text) const {
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
    void release() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
        delete this;
    }
};

void GtkWindowImpl::evaluate_script(std::string script) {
    // Scripts queued before the loop gets to them run as one evaluation, in order: a burst of
    // channel messages costs one trip into the web process instead of one each.
    std::lock_guard lock(outgoing_mutex_);
    if (!outgoing_.empty() && !outgoing_.back().reply) {
        outgoing_.back().text += script;
        outgoing_.back().text += ";\n";
        return;
    }
    outgoing_.push_back({script + ";\n", nullptr});
    if (outgoing_.size() == 1) post_outgoing();
}

void GtkWindowImpl::answer(std::shared_ptr<PageReply> reply, std::string text) {
    // Answers keep their place among the scripts: a command's channel messages reach the page
    // before its result. On the loop with nothing waiting, the answer goes at once.
    std::lock_guard lock(outgoing_mutex_);
    if (outgoing_.empty() && backend_.on_event_thread()) {
        if (!destroyed_ && view_) reply->answer(text);
        return;
    }
    outgoing_.push_back({std::move(text), std::move(reply)});
    if (outgoing_.size() == 1) post_outgoing();
}

void GtkWindowImpl::post_outgoing() {
    std::weak_ptr<GtkWindowImpl> weak = weak_from_this();
    backend_.post([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::vector<Outgoing> batch;
        {
            std::lock_guard lock(self->outgoing_mutex_);
            batch.swap(self->outgoing_);
        }
        if (self->destroyed_ || !self->view_) return;
        for (auto& item : batch) {
            if (item.reply) {
                item.reply->answer(item.text);
            } else {
                webkit_web_view_evaluate_javascript(self->view_, item.text.c_str(), static_cast<gssize>(item.text.size()), nullptr,
                                                    nullptr, nullptr, nullptr, nullptr);
            }
        }
    });
}

void GtkWindowImpl::dispatch(const WindowEvent& event) {
    // A handler may attach another; iterate over a copy.
    const auto handlers = handlers_;
    for (const auto& handler : handlers) handler(event);
}

void GtkWindowImpl::handle_configure(int, int, int width, int height) {
    // Hidden, GTK answers the place it would choose anew, not where the window was: the hide
    // kept that, and the moves made since.
    if (!gtk_widget_get_visible(window_)) return;
    const int scale = gtk_widget_get_scale_factor(window_);
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    const PhysicalPosition position{x * scale, y * scale};
    const PhysicalSize size{static_cast<uint32_t>(width * scale), static_cast<uint32_t>(height * scale)};
    const bool first = !have_geometry_;
    const bool moved = first || position != last_position_;
    const bool resized = first || size != last_size_;
    have_geometry_ = true;
    last_position_ = position;
    last_size_ = size;
    if (moved) dispatch({WindowEventKind::moved, position, {}});
    if (resized) dispatch({WindowEventKind::resized, {}, size});
}

void GtkWindowImpl::handle_focus(bool focused) {
    dispatch({focused ? WindowEventKind::focused : WindowEventKind::unfocused, {}, {}});
}

void GtkWindowImpl::handle_load_started() {
    if (auto* host = backend_.page_host()) host->on_document_ended(config_.label);
}

// As a browser shows a crashed tab again: a frameless overlay with no page would be an empty,
// invisible window with nothing to press. A page that keeps ending its process is loaded again
// only after a pause, so a crash at every load cannot spin.
void GtkWindowImpl::handle_web_process_ended(const char* why) {
    const auto now = std::chrono::steady_clock::now();
    const bool again_soon = page_ended_before_ && now - last_page_end_ < kPageReloadPause;
    page_ended_before_ = true;
    last_page_end_ = now;
    const std::string target = backend_.settings().identity.log_root + "::window";
    log_warn(target, "[window] The page of window `{}` stopped: its web process {}. Loading it again{}.", config_.label, why,
             again_soon ? fmt::format(" in {} s", kPageReloadPause.count()) : "");
    if (auto* host = backend_.page_host()) host->on_document_ended(config_.label);
    if (!again_soon) {
        webkit_web_view_reload(view_);
        return;
    }
    auto* weak = new std::weak_ptr<GtkWindowImpl>(weak_from_this());
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(kPageReloadPause.count()),
        [](gpointer held) -> gboolean {
            if (auto self = static_cast<std::weak_ptr<GtkWindowImpl>*>(held)->lock(); self && self->view_ && !self->destroyed_)
                webkit_web_view_reload(self->view_);
            return G_SOURCE_REMOVE;
        },
        weak, [](gpointer held) { delete static_cast<std::weak_ptr<GtkWindowImpl>*>(held); });
}

void GtkWindowImpl::handle_destroyed() {
    if (destroyed_) return;
    dispatch({WindowEventKind::destroyed, {}, {}});
    destroyed_ = true;
    view_ = nullptr;
    window_ = nullptr;
    handlers_.clear();
    backend_.forget_window(config_.label);
}

void GtkWindowImpl::inject_page_interface(WebKitUserContentManager* content) {
    auto* host = backend_.page_host();
    if (!host) return;
    const std::string script = host->init_script(config_.label);
    if (script.empty()) return;
    webkit_user_content_manager_remove_all_scripts(content);
    // The top frame only: no frame inside the page (a sandboxed one included) gets the interface.
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
}

void GtkWindowImpl::handle_close_request() {
    if (view_)
        webkit_web_view_try_close(view_);
    else if (window_)
        gtk_widget_destroy(window_);
}

void GtkWindowImpl::handle_page_closed() {
    if (window_ && !destroyed_) gtk_widget_destroy(window_);
}

bool GtkWindowImpl::allows_media_request(bool audio, bool video, bool display) const {
    return audio && !video && !display && page_is_embedded();
}

bool GtkWindowImpl::page_is_embedded() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri && is_embedded_uri(uri);
}

void GtkWindowImpl::handle_page_message(std::string message, JSCContext* context, WebKitScriptMessageReply* reply) {
    auto* host = backend_.page_host();
    if (!host) return;
    std::weak_ptr<GtkWindowImpl> weak = weak_from_this();
    auto* pending = new PageReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))};
    std::shared_ptr<PageReply> owned(pending, [weak](PageReply* gone) {
        // Released on the loop; once the window (and with it, at the end, the loop) is gone
        // there is no one left to tell, and the few bytes are left to the process's end.
        auto self = weak.lock();
        if (!self) return;
        if (self->backend_.on_event_thread()) gone->release();
        else self->backend_.post([gone] { gone->release(); });
    });
    host->on_page_message(config_.label, page_is_embedded(), std::move(message), [weak, owned](std::string text) {
        if (auto self = weak.lock()) self->answer(owned, std::move(text));
    });
}

bool GtkWindowImpl::handle_navigation(const std::string& uri, bool in_place, bool by_user) {
    if (in_place && (is_embedded_uri(uri) || uri == "about:blank")) return true;
    // Only a link the user followed leaves the program (to the desktop's handler); anything
    // else that tries to navigate away is simply dropped.
    if (by_user)
        if (auto* host = backend_.page_host()) host->on_external_navigation(config_.label, uri);
    return false;
}

}  // namespace tesvar::platform::gtk
