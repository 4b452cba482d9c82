#include "gtk/gtk_backend.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gio/gunixfdlist.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "host/app.hpp"
#include "host/store.hpp"
#include "base/encoding.hpp"
#include "base/files.hpp"
#include "base/page_memory.hpp"
#include "gtk/gtk_window.hpp"
#include "base/log.hpp"
#include "base/version.hpp"

namespace tesvar::platform::gtk {

extern const std::string_view page_extension_library;  // generated: the built extension's bytes

namespace {

LogLevel level_of(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return LogLevel::error;
    if (flags & G_LOG_LEVEL_WARNING) return LogLevel::warn;
    if (flags & G_LOG_LEVEL_DEBUG) return LogLevel::debug;
    return LogLevel::info;
}

// GLib, GTK and WebKit records reach the program's log like its own.
GLogWriterOutput write_glib_record(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
    const char* domain = nullptr;
    const char* message = nullptr;
    for (gsize i = 0; i < count; ++i) {
        if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0) domain = static_cast<const char*>(fields[i].value);
        if (g_strcmp0(fields[i].key, "MESSAGE") == 0) message = static_cast<const char*>(fields[i].value);
    }
    if (g_log_writer_default_would_drop(flags, domain)) return G_LOG_WRITER_HANDLED;
    log_write(level_of(flags), domain ? domain : "glib", message ? message : "");
    return G_LOG_WRITER_HANDLED;
}

// Without a GPU's render node, Mesa draws WebKit's composited frames on the CPU (llvmpipe), by
// default spread over one thread per core: every frame, a commit of the transcript or a piece of
// an answer, then wakes each of them several times, and for windows of our size the waking costs
// more than the drawing: drawn on the compositor's own thread, a frame of the overlay costs about
// a quarter less CPU in all. Skia's GPU painting would also have llvmpipe compile its shaders at
// every start, about 0.9 s of two cores before the first real pixels; its CPU painting draws the
// same pixels without that. Set before the web processes start, which inherit them; a user's own
// settings stay.
void paint_on_the_cpu_without_a_render_node() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().starts_with("renderD")) return;
    g_setenv("LP_NUM_THREADS", "0", FALSE);
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

// The body is handed to WebKit's stream as it is, not copied.
void finish_with(WebKitURISchemeRequest* request, PageResponse page) {
    auto* body = new std::string(std::move(page.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer held) { delete static_cast<std::string*>(held); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, page.mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", page.mime_type.c_str());
    for (const auto& [name, value] : page.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const std::string_view origin = kPageOrigin;
    // Only the one origin of the embedded page is served.
    if (!uri.starts_with(origin) || (uri.size() > origin.size() && uri[origin.size()] != '/') || !backend->page_host()) {
        finish_with(request, PageResponse{404, "text/plain", "not found", {}});
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    PageResponse page = backend->page_host()->serve(path && *path ? path : "/");
    finish_with(request, std::move(page));
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    auto driven = backend->window_impl(backend->settings().automation_window);
    return driven ? driven->web_view() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    const AppIdentity& identity = static_cast<GtkBackend*>(self)->settings().identity;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, identity.product_name.c_str());
    if (auto version = version_parse(identity.version))
        webkit_application_info_set_version(info, static_cast<guint64>(version->major), static_cast<guint64>(version->minor),
                                            static_cast<guint64>(version->patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

// The program's page extension asks its web process's share of the program's memory.
gboolean on_context_message(WebKitWebContext*, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), kPageMemoryMessage) != 0) return FALSE;
    GUnixFDList* handed = nullptr;
    if (const int fd = page_memory_fd(); fd >= 0) {
        handed = g_unix_fd_list_new();
        if (g_unix_fd_list_append(handed, fd, nullptr) < 0) g_clear_object(&handed);
    }
    webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list(kPageMemoryMessage, nullptr, handed));
    if (handed) g_object_unref(handed);
    return TRUE;
}

// The page extension built into the program, written out for WebKit to load: into a folder of the
// program's data named by the library's digest (the only file there), rewritten when it differs;
// folders of other builds are removed. None where it cannot be written.
std::optional<std::filesystem::path> page_extension_folder(const std::string& identifier) {
    if (page_extension_library.empty()) return std::nullopt;
    auto paths = app_paths_for(identifier);
    if (!paths.data_dir) return std::nullopt;
    const auto digest = sha256(page_extension_library);
    std::string name;
    for (size_t i = 0; i < 8; ++i) name += fmt::format("{:02x}", digest[i]);
    const auto root = *paths.data_dir / "page-extension";
    const auto folder = root / name;
    const auto library = folder / "libtesvar_page_extension.so";
    if (auto held = file_read(library); !held || *held != page_extension_library) {
        if (auto made = dir_create_private(folder); !made) return std::nullopt;
        if (auto written = write_file_atomically(library, page_extension_library); !written) {
            log_warn("tesvar_lib::page_extension", "the page extension cannot be written: {}", written.error());
            return std::nullopt;
        }
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root, error))
        if (entry.path().filename() != name) std::filesystem::remove_all(entry.path(), error);
    return folder;
}

// The program's page extension, with what it checks that it was built for this program; the page
// reads through the program's commands where it does not load.
void load_page_extension(WebKitWebContext* context, const std::string& identifier) {
    const auto folder = page_extension_folder(identifier);
    if (!folder) return;
    webkit_web_context_set_web_extensions_directory(context, folder->c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                   g_variant_new("(us)", kPageExtensionVersion, kPageOrigin));
    g_signal_connect(context, "user-message-received", G_CALLBACK(on_context_message), nullptr);
}
// The outcome of one removal of the page's storage, answered once WebKit has finished it.
using ClearAnswer = std::shared_ptr<std::promise<Status>>;

void on_storage_cleared(GObject* manager, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ClearAnswer> answer(static_cast<ClearAnswer*>(data));
    GError* error = nullptr;
    if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, &error)) {
        (*answer)->set_value({});
        return;
    }
    (*answer)->set_value(fail(error && error->message ? error->message : "the page's storage could not be removed"));
    g_clear_error(&error);
}

// Long enough for WebKit's storage to finish on a slow disk; a removal that never answers must
// not hold its caller for ever.
constexpr auto kClearTimeout = std::chrono::seconds(30);
}  // namespace

GtkBackend::GtkBackend() = default;

GtkBackend::~GtkBackend() {
    if (loop_) g_main_loop_unref(loop_);
}

Status GtkBackend::init(const DesktopSettings& settings) {
    event_thread_ = std::this_thread::get_id();
    settings_ = settings;
    g_log_set_writer_func(write_glib_record, nullptr, nullptr);
    paint_on_the_cpu_without_a_render_node();
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return fail(display && *display ? fmt::format("cannot open the X display \"{}\"", display)
                                        : std::string("no X display (DISPLAY is not set)"));
    }
    loop_ = g_main_loop_new(nullptr, FALSE);
    return {};
}

void GtkBackend::ensure_web_context() {
    if (context_) return;
    auto paths = app_paths_for(settings_.identity.identifier);
    WebKitWebsiteDataManager* data = nullptr;
    if (paths.data_dir) {
        const auto base = (*paths.data_dir / "webview").string();
        const auto cache = (*paths.data_dir / "webview-cache").string();
        data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                               nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(context_, kPageScheme, on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
    load_page_extension(context_, settings_.identity.identifier);
    if (settings_.automation) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
}

Status GtkBackend::clear_local_storage() {
    if (on_event_thread()) return fail("the page's storage cannot be removed from the event-loop thread");
    auto answer = std::make_shared<std::promise<Status>>();
    auto outcome = answer->get_future();
    // The job holds the answer until WebKit takes it: a loop that ends first drops both.
    post([this, answer = std::move(answer)]() mutable {
        ensure_web_context();
        WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context_);
        // A timespan of 0 removes the data of every age: WebKit then deletes the store's files.
        webkit_website_data_manager_clear(data, WEBKIT_WEBSITE_DATA_LOCAL_STORAGE, 0, nullptr, on_storage_cleared,
                                          new ClearAnswer(std::move(answer)));
    });
    try {
        if (outcome.wait_for(kClearTimeout) != std::future_status::ready) return fail("the page's storage was not removed in time");
        return outcome.get();
    } catch (const std::future_error&) {
        return fail("the event loop has ended");
    }
}

void GtkBackend::set_window_icon(std::string_view rgba, int side) {
    // The pixels are the program's own constant data: no copy is needed.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8, side,
                                               side, side * 4, nullptr, nullptr);
    GList* icons = g_list_append(nullptr, icon);
    gtk_window_set_default_icon_list(icons);
    g_list_free(icons);
    g_object_unref(icon);
}

Result<WindowHandle> GtkBackend::create_window(const WindowConfig& config) {
    return call([&]() -> Result<WindowHandle> {
        {
            std::lock_guard lock(windows_mutex_);
            if (windows_.contains(config.label)) return fail(fmt::format("a window labelled `{}` already exists", config.label));
        }
        ensure_web_context();
        auto window = std::make_shared<GtkWindowImpl>(*this, config);
        if (auto built = window->build(); !built) return fail(built.error());
        std::lock_guard lock(windows_mutex_);
        windows_.emplace(config.label, window);
        return WindowHandle(window);
    });
}

std::shared_ptr<GtkWindowImpl> GtkBackend::window_impl(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

WindowHandle GtkBackend::window(std::string_view label) { return window_impl(label); }

std::vector<WindowHandle> GtkBackend::windows() {
    std::lock_guard lock(windows_mutex_);
    std::vector<WindowHandle> all;
    for (const auto& [label, window] : windows_) all.push_back(window);
    return all;
}

Result<std::vector<Monitor>> GtkBackend::monitors() {
    return call([&]() -> Result<std::vector<Monitor>> {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return fail("no display");
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        std::vector<Monitor> all;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            GdkRectangle geometry;
            gdk_monitor_get_geometry(monitor, &geometry);
            const int scale = gdk_monitor_get_scale_factor(monitor);
            const char* model = gdk_monitor_get_model(monitor);
            all.push_back(Monitor{model ? model : "",
                                  {geometry.x * scale, geometry.y * scale},
                                  {static_cast<uint32_t>(geometry.width * scale), static_cast<uint32_t>(geometry.height * scale)},
                                  static_cast<double>(scale),
                                  monitor == primary});
        }
        return all;
    });
}

void GtkBackend::post(std::function<void()> job) {
    {
        std::lock_guard lock(posted_mutex_);
        if (!posting_closed_) {
            posted_.push_back(std::move(job));
            if (posted_source_ != 0) return;  // the idle source already waiting runs it too
            posted_source_ = g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer self) -> gboolean {
                    static_cast<GtkBackend*>(self)->run_posted();
                    return G_SOURCE_REMOVE;
                },
                this, nullptr);
            return;
        }
    }
    job = nullptr;  // the loop has ended: dropped outside the lock
}

void GtkBackend::run_posted() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(posted_mutex_);
        posted_source_ = 0;
        batch.swap(posted_);
    }
    // Once a job has ended the loop, the rest of the batch is dropped with it, unrun.
    while (!batch.empty() && !ended_) {
        auto job = std::move(batch.front());
        batch.pop_front();
        job();
    }
}

int GtkBackend::run(std::function<void()> ready) {
    running_ = true;
    post(std::move(ready));
    if (!ended_) g_main_loop_run(loop_);
    running_ = false;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(posted_mutex_);
        posting_closed_ = true;
        dropped.swap(posted_);
        // The source points at this backend, which may be gone before the context runs again.
        if (posted_source_ != 0) g_source_remove(std::exchange(posted_source_, 0));
    }
    return exit_code_;
}

void GtkBackend::quit(int exit_code) {
    auto stop = [this, exit_code] {
        if (ended_) return;
        ended_ = true;
        exit_code_ = exit_code;
        if (loop_) g_main_loop_quit(loop_);
    };
    if (on_event_thread()) stop();
    else post(stop);
}

void GtkBackend::forget_window(const std::string& label) {
    std::shared_ptr<GtkWindowImpl> gone;
    bool last = false;
    {
        std::lock_guard lock(windows_mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        gone = std::move(it->second);
        windows_.erase(it);
        last = windows_.empty();
    }
    if (page_host_) page_host_->on_window_destroyed(label);
    // Every window closed: the run ends normally.
    if (last) quit(0);
    // The impl may be mid-signal; release it once the loop is idle.
    post([gone] {});
}

}  // namespace tesvar::platform::gtk
