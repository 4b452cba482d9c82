/*
 * Connects the embedded page to the desktop host. `serve` returns page assets with security
 * headers, and `init_script` plants a fresh per-window key in the bridge script. `on_page_message`
 * parses each posted request, drops those without the key, refuses untrusted pages or unlisted
 * windows, and passes the rest to `handle`, which routes "plugin:" commands to the built-in groups
 * and everything else to the program's dispatch hook. Every request gets one `BridgeReply`, which
 * forwards a result or error text at most once. Keys and event listeners live in mutex-guarded
 * members and are dropped when a window's document ends or the window is destroyed.
 */
#include "host/bridge.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <clocale>

#include "host/command_args.hpp"
#include "base/encoding.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "desktop/opener.hpp"
#include "base/encoding.hpp"
#include "base/json.hpp"

namespace tesvar::platform {
namespace {

// Answers through the posting frame's own reply, not a script: a script would be parsed and
// compiled anew in the web process for every answer (audio is read fifty times a second).
class BridgeReply final : public Reply {
public:
    explicit BridgeReply(PageAnswer answer) : answer_(std::move(answer)) {}

    // The exchange lets only the first call through, even across threads. Later calls, and calls
    // with no answer callback, do nothing, so a request the program both fails and answers still
    // resolves once in the page.
    void send(Result<Json> outcome) override {
        if (sent_.exchange(true) || !answer_) return;
        answer_(reply_text(outcome));
    }

private:
    PageAnswer answer_;
    std::atomic<bool> sent_{false};
};

class BridgeChannel final : public Channel {
public:
    // Only a weak window reference is held, so an open channel never keeps a closed window alive;
    // once the window is gone, send returns false.
    BridgeChannel(std::weak_ptr<Window> window, uint64_t id) : window_(std::move(window)), id_(id) {}
    ~BridgeChannel() override { close(); }

    // Each message carries the channel id and a per-channel sequence number counting from 0. For
    // example, the third message on channel 5 runs `__channel(5,2,<message>)`.
    bool send(const Json& message) override {
        // Holding the mutex across numbering and evaluation keeps sequence numbers in evaluation
        // order when several threads send on one channel.
        std::lock_guard lock(mutex_);
        auto window = window_.lock();
        if (closed_ || !window) return false;
        window->evaluate_script(page_call("__channel", {std::to_string(id_), std::to_string(next_++), json_script(message)}));
        return true;
    }

    // Sends a final call with the next unused sequence number, a null message and a true end flag.
    // `closed_` makes repeated calls harmless, and the destructor calls it, so dropping the last
    // reference ends the stream in the page.
    void close() override {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        if (auto window = window_.lock())
            window->evaluate_script(page_call("__channel", {std::to_string(id_), std::to_string(next_), "null", "true"}));
    }

private:
    std::mutex mutex_;
    std::weak_ptr<Window> window_;
    uint64_t id_;
    uint64_t next_ = 0;
    bool closed_ = false;
};

// Accepts only non-negative whole numbers in any JSON number form: 7, 7u and 7.0 give 7, while -1,
// 7.5, 1e20 and every non-number give nullopt.
std::optional<uint64_t> unsigned_of(const Json& value) {
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
    // A whole number below 2^64; converting anything larger (or NaN) would be undefined.
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (number >= 0 && number < 18446744073709551616.0 && number == std::trunc(number)) return static_cast<uint64_t>(number);
    }
    return std::nullopt;
}

// Both failures carry the key and command name. A missing key nests the missing-key text, and a
// wrong type nests the decoder's type text.
Result<std::string> text_field(const Json& args, const char* key, std::string_view command) {
    if (!args.is_object() || !args.contains(key)) return fail(invalid_args_text(key, command, missing_key_text(command, key)));
    auto text = ArgDecoder<std::string>::decode(args[key]);
    if (!text) return fail(invalid_args_text(key, command, text.error()));
    return text;
}

Result<double> number_field(const Json& args, const char* key, std::string_view command) {
    if (!args.is_object() || !args.contains(key)) return fail(invalid_args_text(key, command, missing_key_text(command, key)));
    auto number = ArgDecoder<double>::decode(args[key]);
    if (!number) return fail(invalid_args_text(key, command, number.error()));
    return number;
}

// The kernel release string, or empty when uname fails.
std::string os_version() {
    utsname info{};
    return ::uname(&info) == 0 ? info.release : "";
}

// Takes the first variable that is set, non-empty and not C or POSIX, in the order LC_ALL,
// LC_MESSAGES, LANG. It cuts the encoding suffix and turns underscores into hyphens, so
// "de_DE.UTF-8" gives "de-DE".
std::string os_locale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value || std::string_view(value) == "C" || std::string_view(value) == "POSIX") continue;
        std::string locale = value;
        locale = locale.substr(0, locale.find('.'));
        std::replace(locale.begin(), locale.end(), '_', '-');
        return locale;
    }
    return "en-US";
}

}  // namespace

std::string json_script(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A success holding 5 gives "[true,5]", and a failure "bad" gives "[false,\"bad\"]".
std::string reply_text(const Result<Json>& outcome) {
    std::string text = outcome ? "[true," : "[false,";
    text += outcome ? json_script(*outcome) : json_script(Json(outcome.error()));
    text += ']';
    return text;
}

std::string page_call(std::string_view function, const std::vector<std::string>& arguments) {
    // The guard turns the call into a no-op when the page has not installed its interface object,
    // instead of throwing. Arguments are pasted verbatim, so callers pass script text: numbers as
    // decimal strings, values through `json_script`.
    std::string script = "window.__TESVAR_INTERNALS__&&window.__TESVAR_INTERNALS__.";
    script += function;
    script += '(';
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i) script += ',';
        script += arguments[i];
    }
    script += ')';
    return script;
}

// Window log lines go to the app's log root with "::window" appended.
BridgeHost::BridgeHost(App& app, const HostingConfig& config, BridgeHooks hooks)
    : app_(app), config_(config), hooks_(std::move(hooks)), window_target_(app.identity().log_root + "::window") {}

// Unknown paths get a plain 404. Every asset gets nosniff, but only HTML documents get the content
// security policy.
PageResponse BridgeHost::serve(std::string_view path) {
    auto asset = asset_lookup(config_.page, path);
    if (!asset) return PageResponse{404, "text/plain", "not found", {}};
    PageResponse response{200, asset->mime_type, std::move(asset->bytes), {{"X-Content-Type-Options", "nosniff"}}};
    if (response.mime_type == "text/html") response.headers.emplace_back("Content-Security-Policy", config_.content_security_policy);
    return response;
}

// Runs for each window load. It replaces that window's entry with a fresh secret of 64 hex digits
// and clears `refusal_logged`, so a key from an earlier load stops matching and a refusal is
// logged again once.
std::string BridgeHost::init_script(const std::string& window_label) {
    auto bytes = random_bytes(32);
    std::string secret;
    // Without randomness no key can be kept from other frames: nothing will be accepted.
    if (bytes) for (const uint8_t byte : *bytes) secret += fmt::format("{:02x}", byte);
    {
        std::lock_guard lock(keys_mutex_);
        keys_[window_label] = PageKey{secret, false};
    }
    std::string script(bridge_script_text);
    constexpr std::string_view kPlaceholder = "@PAGE_KEY@";
    // Only the first placeholder in the script is replaced.
    if (const auto at = script.find(kPlaceholder); at != std::string::npos) script.replace(at, kPlaceholder.size(), secret);
    return script;
}

// A message passes only when the window has an entry whose secret is non-empty and equal to the
// key, so an empty secret from failed randomness rejects everything. Refusals are logged once per
// load for a known window, but every time for a label with no entry.
bool BridgeHost::from_top_frame(const std::string& window_label, std::string_view key) {
    std::lock_guard lock(keys_mutex_);
    const auto it = keys_.find(window_label);
    if (it != keys_.end() && !it->second.secret.empty() && key == it->second.secret) return true;
    if (it != keys_.end() && it->second.refusal_logged) return false;
    if (it != keys_.end()) it->second.refusal_logged = true;
    log_warn(window_target_, "[window] Refused a message to the desktop host from a frame other than the page's top frame");
    return false;
}

// The steps run in a fixed order: read the id and key, check the key, answer a parse failure,
// check trust and window, then dispatch. Checking the key before answering parse errors means a
// frame without the key never learns anything.
void BridgeHost::on_page_message(const std::string& window_label, bool trusted, std::string message, PageAnswer answer) {
    auto parsed = json_parse(message);
    std::optional<uint64_t> id;
    std::string key;
    if (parsed && parsed->is_object()) {
        // An id that is not a non-negative whole number leaves `id` empty, so the message is
        // dropped.
        if (parsed->contains("id")) id = unsigned_of((*parsed)["id"]);
        if (parsed->contains("key") && (*parsed)["key"].is_string()) key = (*parsed)["key"].get<std::string>();
    } else if (!parsed) {
        // Too deep, or not JSON: the request is still answered when its id can be read.
        if (auto head = json_message_head(message)) {
            id = head->id;
            key = std::move(head->key);
        }
    }
    // Without an id the page could not match an answer to its request, so none is sent.
    if (!id) return;
    // Any frame of the view can post here; only the top frame of the load holds its key.
    // Others get no answer at all (an answer would go to the top frame anyway).
    if (!from_top_frame(window_label, key)) return;
    if (!parsed) {
        BridgeReply(std::move(answer)).send(fail(fmt::format("the request could not be read: {}", parsed.error())));
        return;
    }
    const Json& request = *parsed;
    const bool known_window = std::find(config_.permissions.window_labels.begin(), config_.permissions.window_labels.end(),
                                        window_label) != config_.permissions.window_labels.end();
    if (!trusted || !known_window) {
        // Only the embedded page, in one of the program's two windows, may call anything.
        BridgeReply(std::move(answer)).send(fail("this page is not allowed to call the desktop host"));
        return;
    }
    // A missing or non-string cmd becomes the empty name and is handled like any unknown command.
    const auto& command = request.contains("cmd") && request["cmd"].is_string() ? request["cmd"].get_ref<const std::string&>()
                                                                                : std::string();
    // Absent args become an empty object.
    handle(window_label, std::move(answer), command, request.contains("args") ? request["args"] : Json::object());
}

// "plugin:" commands are checked against the permission set and answered before this returns.
// Other commands go to the dispatch hook with a shared reply, so the program may answer later from
// another thread.
void BridgeHost::handle(const std::string& window_label, PageAnswer answer, std::string command, Json args) {
    auto window = app_.window_get(window_label);
    auto reply = std::make_shared<BridgeReply>(std::move(answer));
    if (command.starts_with("plugin:")) {
        if (!config_.permissions.allows(command, window_label)) {
            reply->send(fail(fmt::format("{} not allowed", command)));
            return;
        }
        reply->send(framework_command(window_label, command, args));
        return;
    }
    CommandRequest request;
    request.name = command;
    // Non-object args are replaced, so argument readers always look into an object.
    request.args = args.is_object() ? std::move(args) : Json::object();
    request.window_label = window_label;
    request.reply = reply;
    // The weak pointer keeps channels opened after the command returns from extending the window's
    // life. If `window_get` found no window, the pointer is empty and channel sends return false.
    request.open_channel = [weak = std::weak_ptr<Window>(window)](uint64_t channel) -> std::shared_ptr<Channel> {
        return std::make_shared<BridgeChannel>(weak, channel);
    };
    // "not found" is sent only when there is no hook or the hook declines the request. An accepted
    // request is answered by the program.
    if (!hooks_.dispatch || !hooks_.dispatch(std::move(request))) reply->send(fail(fmt::format("Command {} not found", command)));
}

// The command has the form "plugin:<group>|<name>", and 7 is the length of "plugin:". For example,
// "plugin:window|hide" gives group "window" and name "hide".
Result<Json> BridgeHost::framework_command(const std::string& window_label, std::string_view command, const Json& args) {
    const auto bar = command.find('|');
    const auto group = command.substr(7, bar - 7);
    const auto name = command.substr(bar + 1);
    if (group == "event") return event_command(window_label, name, args);
    if (group == "window") return window_command(window_label, name, args);
    if (group == "store") return store_command(name, args);
    if (group == "opener" && name == "open_url") return open_url(args);
    if (group == "os") {
        // Every os answer is a fixed value except version and locale, which are read at each call.
        if (name == "platform" || name == "os_type") return Json("linux");
        if (name == "family") return Json("unix");
        if (name == "arch") return Json("x86_64");
        if (name == "exe_extension") return Json("");
        if (name == "version") return Json(os_version());
        if (name == "locale") return Json(os_locale());
    }
    if (group == "log" && name == "log") {
        auto message = text_field(args, "message", command);
        if (!message) return fail(message.error());
        // A missing level, a non-whole or negative value, or a number that `log_level_from_number`
        // rejects all log at info.
        const auto level = args.contains("level") ? unsigned_of(args["level"]) : std::nullopt;
        log_write(level ? log_level_from_number(static_cast<int64_t>(*level)).value_or(LogLevel::info) : LogLevel::info,
                  "webview", *message);
        return Json(nullptr);
    }
    if (group == "app") {
        if (name == "name") return Json(config_.product_name);
        if (name == "version") return Json(config_.version);
        if (name == "identifier") return Json(config_.identifier);
    }
    return fail(fmt::format("{} is not available on this desktop", command));
}

Result<Json> BridgeHost::event_command(const std::string& window_label, std::string_view name, const Json& args) {
    const std::string command = fmt::format("plugin:event|{}", name);
    // The event field is required before branching, so unlisten, emit and emit_to also fail
    // without a string event.
    auto event = text_field(args, "event", command);
    if (!event) return fail(event.error());
    if (name == "listen") {
        // The handler is the page's callback id, which `emit` later passes to `__callback`.
        const auto callback = args.contains("handler") ? unsigned_of(args["handler"]) : std::nullopt;
        if (!callback) return fail(invalid_args_text("handler", command, "expected a callback id"));
        // The atomic counter, starting at 1, gives unique listener ids without holding the
        // listeners lock.
        const uint64_t id = next_listener_++;
        std::lock_guard lock(listeners_mutex_);
        listeners_.push_back({window_label, *event, id, *callback});
        return Json(id);
    }
    if (name == "unlisten") {
        const auto id = args.contains("eventId") ? unsigned_of(args["eventId"]) : std::nullopt;
        if (!id) return fail(invalid_args_text("eventId", command, "expected a listener id"));
        std::lock_guard lock(listeners_mutex_);
        // Only a listener registered by the same window is removed, so one window cannot drop
        // another's. An unknown id still answers null.
        std::erase_if(listeners_, [&](const Listener& l) { return l.id == *id && l.window_label == window_label; });
        return Json(nullptr);
    }
    // `args` is known to be an object here, because `text_field` succeeded. An absent payload is
    // sent as null.
    const Json payload = args.value("payload", Json(nullptr));
    if (name == "emit") {
        emit(*event, payload);
        return Json(nullptr);
    }
    if (name == "emit_to") {
        // The target may be a bare label string or an object with a string label. Anything else,
        // or an empty label, fails.
        const Json target = args.value("target", Json(nullptr));
        std::string label;
        if (target.is_string()) label = target.get<std::string>();
        else if (target.is_object() && target.value("label", Json(nullptr)).is_string()) label = target["label"].get<std::string>();
        if (label.empty()) return fail(invalid_args_text("target", command, "expected a window label"));
        emit(*event, payload, label);
        return Json(nullptr);
    }
    return fail(fmt::format("{} is not available on this desktop", command));
}

// Matching listeners are copied under the lock and scripts run after releasing it, so no lock is
// held while windows evaluate. Listeners added or removed meanwhile affect only later emits.
void BridgeHost::emit(std::string_view event, const Json& payload, std::optional<std::string_view> only_window) {
    std::vector<Listener> targets;
    {
        std::lock_guard lock(listeners_mutex_);
        for (const auto& listener : listeners_)
            if (listener.event == event && (!only_window || listener.window_label == *only_window)) targets.push_back(listener);
    }
    for (const auto& listener : targets) {
        auto window = app_.window_get(listener.window_label);
        // A listener whose window no longer exists is skipped and left in the list until its
        // document ends.
        if (!window) continue;
        const Json record{{"event", event}, {"id", listener.id}, {"payload", payload}};
        window->evaluate_script(page_call("__callback", {std::to_string(listener.callback), json_script(record)}));
    }
}

Result<Json> BridgeHost::window_command(const std::string& window_label, std::string_view name, const Json& args) {
    const std::string command = fmt::format("plugin:window|{}", name);
    // The command acts on the calling window unless args names another label. A label of the wrong
    // type fails instead of falling back.
    std::string label = window_label;
    if (args.is_object() && args.contains("label")) {
        auto named = text_field(args, "label", command);
        if (!named) return fail(named.error());
        label = *named;
    }
    // Any target, including the caller itself, must be in the permitted window list.
    if (std::find(config_.permissions.window_labels.begin(), config_.permissions.window_labels.end(), label) ==
        config_.permissions.window_labels.end())
        return fail(fmt::format("{} not allowed on window {}", command, label));
    auto window = app_.window_get(label);
    if (!window) return fail(fmt::format("window not found: {}", label));
    auto unit = [](Status status) -> Result<Json> {
        if (!status) return fail(status.error());
        return Json(nullptr);
    };
    if (name == "hide") return unit(window->hide());
    if (name == "show") {
        // The reveal hook is preferred when set. Either way the outcome is ignored and show
        // answers null.
        if (hooks_.reveal) hooks_.reveal(window);
        else (void)window->show();
        return Json(nullptr);
    }
    if (name == "start_dragging") return unit(window->start_dragging());
    if (name == "internal_toggle_maximize") return unit(window->toggle_maximize());
    // Reads two required numbers and fails on the first one that is missing or not a number.
    auto pair = [&](const char* first, const char* second) -> Result<std::pair<double, double>> {
        auto a = number_field(args, first, command);
        if (!a) return fail(a.error());
        auto b = number_field(args, second, command);
        if (!b) return fail(b.error());
        return std::pair(*a, *b);
    };
    if (name == "set_position") {
        auto xy = pair("x", "y");
        if (!xy) return fail(xy.error());
        return unit(window->set_position({xy->first, xy->second}));
    }
    if (name == "set_size") {
        auto size = pair("width", "height");
        if (!size) return fail(size.error());
        return unit(window->set_size({size->first, size->second}));
    }
    if (name == "is_visible") {
        auto visible = window->is_visible();
        if (!visible) return fail(visible.error());
        return Json(*visible);
    }
    if (name == "scale_factor") {
        auto scale = window->scale_factor();
        if (!scale) return fail(scale.error());
        return Json(*scale);
    }
    return fail(fmt::format("{} is not available on this desktop", command));
}

// Every store command needs a string path, and the store is opened through the app for each call.
Result<Json> BridgeHost::store_command(std::string_view name, const Json& args) {
    const std::string command = fmt::format("plugin:store|{}", name);
    auto path = text_field(args, "path", command);
    if (!path) return fail(path.error());
    auto store = app_.stores().open(*path);
    if (!store) return fail(store.error());
    auto& s = **store;
    if (name == "get" || name == "has" || name == "delete" || name == "set") {
        auto key = text_field(args, "key", command);
        if (!key) return fail(key.error());
        // A missing key and a stored null both read as null; "has" tells them apart.
        if (name == "get") return s.get(*key).value_or(Json(nullptr));
        if (name == "has") return Json(s.get(*key).has_value());
        if (name == "delete") return Json(s.remove(*key));
        // "set" with no value stores null.
        s.set(*key, args.value("value", Json(nullptr)));
        return Json(nullptr);
    }
    if (name == "save") {
        if (auto saved = s.save(); !saved) return fail(saved.error());
        return Json(nullptr);
    }
    // One snapshot serves keys, values, entries and length.
    const Json entries = s.entries();
    if (name == "keys" || name == "values" || name == "entries") {
        Json list = Json::array();
        for (const auto& [key, value] : entries.items())
            list.push_back(name == "keys" ? Json(key) : name == "values" ? value : Json::array({key, value}));
        return list;
    }
    if (name == "length") return Json(entries.size());
    // "clear" and "reset" both only clear.
    if (name == "clear" || name == "reset") {
        s.clear();
        return Json(nullptr);
    }
    if (name == "reload") {
        s.reload();
        return Json(nullptr);
    }
    return fail(fmt::format("{} is not available on this desktop", command));
}

Result<Json> BridgeHost::open_url(const Json& args) {
    // A program the page names (`with`) is ignored: only the desktop's default handler opens links.
    auto url = text_field(args, "url", "plugin:opener|open_url");
    // The scope check comes before the hook check, so a disallowed link reports the scope refusal
    // even when no opener exists.
    if (!url) return fail(url.error());
    if (!opener_scope_allows(config_.permissions.opener_scope, *url))
        return fail(fmt::format("Not allowed to open url {}", *url));
    if (!hooks_.open_url) return fail("no opener is available on this desktop");
    if (auto opened = hooks_.open_url(*url); !opened) return fail(opened.error());
    return Json(nullptr);
}

// An external link is handed to the default handler only when the opener scope allows it and a
// handler exists. Otherwise it is only logged as blocked.
void BridgeHost::on_external_navigation(const std::string&, const std::string& url) {
    if (!opener_scope_allows(config_.permissions.opener_scope, url) || !hooks_.open_url) {
        log_info(window_target_, "[window] Blocked a navigation away from the page");
        return;
    }
    if (auto opened = hooks_.open_url(url); !opened) log_warn(window_target_, "[window] Could not open a link: {}", opened.error());
}

void BridgeHost::on_document_ended(const std::string& window_label) {
    // The next document subscribes anew; the old one's listeners would only be called in vain.
    {
        std::lock_guard lock(listeners_mutex_);
        std::erase_if(listeners_, [&](const Listener& l) { return l.window_label == window_label; });
    }
    // The hook runs after the window's listeners are gone.
    if (hooks_.document_ended) hooks_.document_ended(window_label);
}

// Erasing the key means the window label, if reused, accepts nothing until `init_script` runs
// again for it.
void BridgeHost::on_window_destroyed(const std::string& window_label) {
    {
        std::lock_guard lock(keys_mutex_);
        keys_.erase(window_label);
    }
    on_document_ended(window_label);
}

}  // namespace tesvar::platform
