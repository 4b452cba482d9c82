/*
 * The desktop shell's small command handlers live here, each taking a CommandContext and answering
 * a Json result or the error text. Opacity is read from and saved to the window-state store, and
 * the bearer token and user context are kept in the shared state. The save dialog and the file
 * write for a text export run together as one blocking job on the runtime. A signed update runs
 * check, download, signature check and install in that order, then restarts the program; a
 * process-wide flag held by UpdateRunningClaim lets only one install run at a time.
 */
#include "misc.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "platform/dialog.hpp"
#include "platform/files.hpp"
#include "platform/opener.hpp"
#include "platform/text.hpp"
#include "window.hpp"

namespace tesvar {

using namespace platform;

namespace {

// The longest user context kept, passed to take_chars with the trimmed prompt; a longer prompt is
// cut there rather than refused.
constexpr size_t kUserContextLimit = 4000;

// Each call opens the window-state store through the app's stores, and an open failure becomes the
// command's error.
Result<std::shared_ptr<Store>> window_state(App& app) { return app.stores().open(kWindowStateFile); }

}  // namespace

// A missing key or a value that is not a number answers kDefaultOpacity: a stored string "0.5"
// still reads as 0.8.
Result<Json> get_opacity(CommandContext& context) {
    auto store = window_state(context.app);
    if (!store) return fail(store.error());
    const auto value = (*store)->get("opacity");
    return Json(value && value->is_number() ? value->get<double>() : kDefaultOpacity);
}

// The value is clamped into 0.4 to 1.0 before it is stored, so 0.2 is saved as 0.4 and 1.5 as 1.0;
// a failed save is the command's error.
Result<Json> set_opacity(CommandContext& context) {
    auto value = command_arg<double>(context.request, "value");
    if (!value) return fail(value.error());
    auto store = window_state(context.app);
    if (!store) return fail(store.error());
    (*store)->set("opacity", std::clamp(*value, 0.4, 1.0));
    if (auto saved = (*store)->save(); !saved) return fail(saved.error());
    return Json(nullptr);
}

// A non-empty token replaces the stored one; a missing, null or empty token takes the sign-out
// path below.
Result<Json> auth_set_token(CommandContext& context) {
    auto token = command_arg_optional<std::string>(context.request, "token");
    if (!token) return fail(token.error());
    if (*token && !(*token)->empty()) {
        context.state->bearer_token.set(std::move(*token));
        return Json(nullptr);
    }
    // Sign-out: every running Assist answer stops at once; the token goes last.
    auto answers = context.state->active_answers.take();
    // Each answer taken from the active set has its signal cancelled before the token is cleared.
    for (auto& [id, signal] : answers) signal->cancel();
    context.state->bearer_token.set(std::nullopt);
    return Json(nullptr);
}

// At most one window carries the "workspace" label: an existing one is revealed and focused
// instead of being created again.
Result<Json> open_workspace(CommandContext& context) {
    if (auto existing = context.app.window_get("workspace")) {
        reveal_window(context.app, existing);
        if (auto focused = existing->set_focus(); !focused) return fail(focused.error());
        return Json(nullptr);
    }
    WindowConfig config;
    config.label = "workspace";
    config.url = "index.html?view=workspace";
    config.title = "Tesvar — Workspace";
    config.inner_size = {1040, 760};
    config.min_inner_size = LogicalSize{440, 500};
    config.visible = false;  // shown by the reveal below
    auto created = context.app.window_create(config);
    if (!created) return fail(created.error());
    reveal_window(context.app, *created);
    return Json(nullptr);
}

// A prompt that trims to nothing clears the stored context; otherwise the trimmed text is kept up
// to kUserContextLimit. Once the prompt argument parses, the answer is always success true.
Result<Json> set_user_context(CommandContext& context) {
    auto prompt = command_arg<std::string>(context.request, "prompt");
    if (!prompt) return fail(prompt.error());
    const std::string_view trimmed = text_trim(*prompt);
    context.state->user_context.set(trimmed.empty() ? std::nullopt : std::optional(take_chars(trimmed, kUserContextLimit)));
    return Json{{"success", true}};
}

// Fixed answers with no system query: both kinds are reported as granted.
Result<Json> get_media_permission_status(CommandContext&) {
    Json status = Json::object();
    status["microphone"] = "granted";
    status["screenCapture"] = "granted";
    return status;
}

Result<Json> request_microphone_permission(CommandContext&) { return Json("granted"); }

Result<Json> request_screen_capture_permission(CommandContext&) { return Json("granted"); }

// Only the "microphone" kind has a settings page here, so "screenCapture" fails with "Unknown
// media permission"; the page opens as an ms-settings URI through the Opener service.
Result<Json> open_media_permission_settings(CommandContext& context) {
    auto kind = command_arg<std::string>(context.request, "kind");
    if (!kind) return fail(kind.error());
    if (*kind != "microphone") return fail("Unknown media permission");
    auto opener = context.app.service<Opener>();
    if (!opener) return fail(opener.error());
    if (auto opened = (*opener)->open_url("ms-settings:privacy-microphone"); !opened) return fail(opened.error());
    return Json(nullptr);
}

// Asks the app to exit with code 0 and still answers null to the caller.
Result<Json> quit_app(CommandContext& context) {
    context.app.app_exit(0);
    return Json(nullptr);
}

// Does nothing when no window is labelled "main", and never fails.
Result<Json> show_main_window(CommandContext& context) {
    if (auto main = context.app.window_get("main")) reveal_window(context.app, std::move(main));
    return Json(nullptr);
}


namespace {

// Counts kept characters only; dropped characters do not use up the limit.
constexpr size_t kExportNameLimit = 120;

// Creates or truncates the file and writes every byte.
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    // The program's files are private, but an export is the user's own file: a new one gets
    // the rights their umask gives, an existing one keeps its own.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL makes the first open fail with EEXIST when the file exists, so only a newly created
    // file is moved from 0600 to user_file_mode(). An existing file goes through the second open,
    // which truncates it and leaves its mode alone.
    if (fd >= 0) (void)::fchmod(fd, user_file_mode());
    else if (errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    // Any other error of the first open, or a failure of the second, ends here with the errno
    // text.
    if (fd < 0) return fail(std::strerror(errno));
    // A write may take fewer bytes than offered, so the loop resumes at the offset: for 10 bytes,
    // a first write of 6 leaves the next call to write the last 4 from offset 6. EINTR retries the
    // same slice.
    for (size_t offset = 0; offset < bytes.size();) {
        const ssize_t written = ::write(fd, bytes.data() + offset, bytes.size() - offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            // The error text is taken before close, which can overwrite errno.
            const std::string text = std::strerror(errno);
            ::close(fd);
            return fail(text);
        }
        offset += static_cast<size_t>(written);
    }
    // A failing close is reported as well, so the export counts as saved only once the file is
    // closed.
    if (::close(fd) != 0) return fail(std::strerror(errno));
    return {};
}

}  // namespace

// Walks the name one UTF-8 scalar at a time and keeps only the allowed ones: "My report (v2).md"
// becomes "Myreportv2.md". A scalar that does not decode is dropped, and the loop moves on only
// because utf8_next advances offset.
std::string clean_export_filename(std::string_view filename) {
    std::string cleaned;
    size_t kept = 0;
    for (size_t offset = 0; offset < filename.size() && kept < kExportNameLimit;) {
        const auto scalar = utf8_next(filename, offset);
        if (!scalar) continue;
        if (char_is_alphanumeric(*scalar) || *scalar == '-' || *scalar == '.' || *scalar == '_') {
            utf8_append(cleaned, *scalar);
            ++kept;
        }
    }
    return cleaned;
}

// The arguments and the size are checked before any dialog opens; a text of exactly
// kExportLimitBytes still passes. Cancelling the dialog fails with "Save cancelled".
Task<Result<Json>> save_text_export(CommandContext context) {
    auto filename = command_arg<std::string>(context.request, "filename");
    if (!filename) co_return fail(filename.error());
    auto text = command_arg<std::string>(context.request, "text");
    if (!text) co_return fail(text.error());
    if (text->size() > kExportLimitBytes) co_return fail("Export is too large.");

    auto dialogs = context.app.service<Dialogs>();
    if (!dialogs) co_return fail(dialogs.error());
    // The suggested name is the cleaned filename, and the only filter offered is Markdown (.md).
    SaveDialogOptions options{clean_export_filename(*filename), {FileFilter{"Markdown", {"md"}}}};
    // Named, not a temporary of the co_await expression: g++ 12 would destroy it twice.
    auto ask_and_write = [dialogs = std::move(*dialogs), options = std::move(options), text = std::move(*text)]() -> Status {
        // Exceptions from the dialog or the write are turned into a failed Status here, so none
        // leaves the blocking job.
        try {
            auto chosen = dialogs->dialog_save_file(options);
            if (!chosen) return fail(chosen.error());
            if (!*chosen) return fail("Save cancelled");
            return write_whole_file(**chosen, text);
        } catch (const std::exception& error) {
            return fail(error.what());
        }
    };
    Status saved = co_await context.app.runtime().blocking(std::move(ask_and_write));
    if (!saved) co_return fail(saved.error());
    co_return Json(nullptr);
}

// ---- signed updates -------------------------------------------------------------

namespace {

// Used by both refusals: a running capture and running Assist answers.
constexpr std::string_view kStopBeforeUpdating = "Stop listening and finish your answer before updating.";

// Clears the update-running flag when the installation ends without restarting the program,
// also when its task is dropped halfway.
class UpdateRunningClaim {
public:
    UpdateRunningClaim() = default;
    UpdateRunningClaim(const UpdateRunningClaim&) = delete;
    UpdateRunningClaim& operator=(const UpdateRunningClaim&) = delete;
    // Runs at every co_return after the claim is made, so each early failure below clears the flag
    // again.
    ~UpdateRunningClaim() {
        if (!kept_) update_running_flag().store(false);
    }
    // The program restarts: the flag stays set until the process ends.
    void keep() { kept_ = true; }

private:
    // Set only by keep(); false means the destructor clears the flag.
    bool kept_ = false;
};

}  // namespace

// The field order is pubkey, endpoint, version, executable, http options and package limit. The
// executable stays empty when running_executable() gives nothing.
SignedUpdateSettings build_update_settings() {
    SignedUpdateSettings settings{TESVAR_UPDATE_PUBKEY, TESVAR_UPDATE_ENDPOINT, TESVAR_VERSION, {}, {}, TESVAR_UPDATE_MAX_PACKAGE_BYTES};
    if (auto executable = running_executable()) settings.executable = *executable;
    return settings;
}

Result<std::optional<Updater>> signed_updater(const SignedUpdateSettings& settings) {
    const std::string pubkey(text_trim(settings.pubkey));
    const std::string endpoint(text_trim(settings.endpoint));
    if (pubkey.empty() || endpoint.empty()) return std::optional<Updater>{};
    auto url = http_url_parse(endpoint);
    if (!url) return fail("Invalid update endpoint");
    if (url->scheme != "https") return fail("Updates require an HTTPS endpoint.");
    auto updater = updater_build(UpdaterConfig{pubkey, endpoint, settings.current_version, std::chrono::seconds(20),
                                               settings.max_package_bytes, settings.http});
    if (!updater) return fail(updater.error());
    return std::optional<Updater>(std::move(*updater));
}

// Answers {configured: false} without any network request; a failed check is prefixed with "Update
// check failed:".
Task<Result<Json>> signed_update_status_with(const SignedUpdateSettings& settings) {
    auto updater = signed_updater(settings);
    if (!updater) co_return fail(updater.error());
    if (!*updater) co_return Json{{"configured", false}};
    auto offered = co_await (*updater)->check();
    if (!offered) co_return fail(fmt::format("Update check failed: {}", offered.error()));
    co_return Json{{"configured", true}, {"version", *offered ? Json((*offered)->version) : Json(nullptr)}};
}

// The order is: parse the argument, claim the flag, refuse while capture or answers run, check,
// match the version, download, verify, install, restart.
Task<Result<Json>> install_signed_update_with(CommandContext& context, const SignedUpdateSettings& settings) {
    auto expected = command_arg<std::string>(context.request, "expectedVersion");
    if (!expected) co_return fail(expected.error());
    // exchange returns the earlier value, so true means another install holds the flag. The return
    // comes before the claim is made, so that install's flag is not cleared here.
    if (update_running_flag().exchange(true)) co_return fail("An update is already running.");
    UpdateRunningClaim claim;

    // Both checks happen once, before anything is fetched.
    if (capture_running_flag().load()) co_return fail(std::string(kStopBeforeUpdating));
    // A context without state counts as having no running answers.
    const size_t answers = context.state ? context.state->active_answers.with([](const auto& entries) { return entries.size(); }) : 0;
    if (answers > 0) co_return fail(std::string(kStopBeforeUpdating));

    auto updater = signed_updater(settings);
    if (!updater) co_return fail(updater.error());
    if (!*updater) co_return fail("Signed updates are not configured in this build.");
    auto offered = co_await (*updater)->check();
    if (!offered) co_return fail(offered.error());
    if (!*offered) co_return fail("No update is available.");
    const Update& update = **offered;
    // The release offered now must be the one the caller named, or nothing is downloaded.
    if (update.version != *expected) co_return fail("The available release changed. Check for updates again.");

    const auto installation_failed = [](const std::string& reason) {
        return fail(fmt::format("Update installation failed: {}", reason));
    };
    auto package = co_await (*updater)->download(update);
    if (!package) co_return installation_failed(package.error());
    // The package is verified before update_install touches the executable; a failing signature
    // stops the install.
    if (auto verified = (*updater)->verify_signature(*package, update); !verified) co_return installation_failed(verified.error());
    if (auto installed = update_install(*package, settings.executable); !installed) co_return installation_failed(installed.error());

    // The claim is kept before the restart, so the flag stays set while the program goes down.
    claim.keep();
    context.app.app_restart();
    co_return Json(nullptr);
}

// Both command wrappers build fresh settings on every call.
Task<Result<Json>> signed_update_status(CommandContext) { co_return co_await signed_update_status_with(build_update_settings()); }

Task<Result<Json>> install_signed_update(CommandContext context) {
    co_return co_await install_signed_update_with(context, build_update_settings());
}

}  // namespace tesvar
