/*
 * Turns this build's settings into an updater, reports the release it offers, and installs that
 * release. signed_updater checks the settings first: an empty key or endpoint means updates are
 * off, and the endpoint must be https. It then builds the updater and parses the running version.
 * Installing claims the process-wide update flag and refuses while capture or answers run. It
 * checks again that the offered release is the one the page expects, then downloads it, verifies
 * its signature, replaces the executable and restarts.
 */
#include "signed_updates.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace tesvar {

using namespace platform;

namespace {

constexpr std::string_view kStopBeforeUpdating = "Stop listening and finish your answer before updating.";

// Clears the update-running flag when the installation ends without restarting the program,
// also when its task is dropped halfway.
class UpdateRunningClaim {
public:
    UpdateRunningClaim() = default;
    UpdateRunningClaim(const UpdateRunningClaim&) = delete;
    UpdateRunningClaim& operator=(const UpdateRunningClaim&) = delete;
    // Runs on every co_return that comes before keep(), failures included, so a failed install
    // leaves the flag clear and a later install can try again.
    ~UpdateRunningClaim() {
        if (!kept_) update_running_flag().store(false);
    }
    // The program restarts: the flag stays set until the process ends.
    void keep() { kept_ = true; }

private:
    bool kept_ = false;
};

}  // namespace

// The aggregate fills in declaration order, leaving executable and http empty and overriding the
// default package cap; if running_executable yields nothing, executable stays an empty path.
SignedUpdateSettings build_update_settings() {
    SignedUpdateSettings settings{TESVAR_UPDATE_PUBKEY, TESVAR_UPDATE_ENDPOINT, TESVAR_VERSION, {}, {}, TESVAR_UPDATE_MAX_PACKAGE_BYTES};
    if (auto executable = running_executable()) settings.executable = *executable;
    return settings;
}

Result<std::optional<SignedUpdater>> signed_updater(const SignedUpdateSettings& settings) {
    const std::string pubkey(text_trim(settings.pubkey));
    std::string endpoint(text_trim(settings.endpoint));
    // Trimming first means a key or endpoint made only of spaces also counts as not configured, an
    // empty optional rather than an error.
    if (pubkey.empty() || endpoint.empty()) return std::optional<SignedUpdater>{};
    auto url = http_url_parse(endpoint);
    if (!url) return fail("Invalid update endpoint");
    if (url->scheme != "https") return fail("Updates require an HTTPS endpoint.");
    auto updater = updater_build(UpdaterConfig{pubkey, std::chrono::seconds(20), settings.max_package_bytes, settings.http});
    if (!updater) return fail(updater.error());
    auto current = version_parse(settings.current_version);
    if (!current) return fail(fmt::format("the running version is not valid: {}", current.error()));
    return std::optional<SignedUpdater>(SignedUpdater{std::move(*updater), std::move(endpoint), std::move(*current)});
}

Task<Result<Json>> signed_update_status_with(const SignedUpdateSettings& settings) {
    auto updater = signed_updater(settings);
    if (!updater) co_return fail(updater.error());
    // An unconfigured build answers normally instead of failing, so the page can hide updates.
    if (!*updater) co_return Json{{"configured", false}};
    auto offered = co_await (*updater)->check();
    if (!offered) co_return fail(fmt::format("Update check failed: {}", offered.error()));
    // A successful check with no offered release reports version null.
    co_return Json{{"configured", true}, {"version", *offered ? Json((*offered)->version) : Json(nullptr)}};
}

Task<Result<Json>> install_signed_update_with(CommandContext& context, const SignedUpdateSettings& settings) {
    auto args = contract::install_signed_update::decode(context.request);
    if (!args) co_return fail(args.error());
    const std::string& expected = args->expected_version;
    // exchange sets the flag and returns its old value, so of two concurrent installs only the
    // first passes. The claim is created only after winning, so the loser's return never clears
    // the winner's flag.
    if (update_running_flag().exchange(true)) co_return fail("An update is already running.");
    UpdateRunningClaim claim;

    // Both checks happen once, before anything is fetched.
    if (capture_running_flag().load()) co_return fail(std::string(kStopBeforeUpdating));
    // With no state, the count is zero and only the capture flag can refuse.
    const size_t answers = context.state ? context.state->active_answers.with([](const auto& entries) { return entries.size(); }) : 0;
    if (answers > 0) co_return fail(std::string(kStopBeforeUpdating));

    auto updater = signed_updater(settings);
    if (!updater) co_return fail(updater.error());
    if (!*updater) co_return fail("Signed updates are not configured in this build.");
    auto offered = co_await (*updater)->check();
    if (!offered) co_return fail(offered.error());
    if (!*offered) co_return fail("No update is available.");
    const Update& update = **offered;
    // The page names the version it saw earlier; a release published since then is refused rather
    // than installed unseen.
    if (update.version != expected) co_return fail("The available release changed. Check for updates again.");

    const auto installation_failed = [](const std::string& reason) {
        return fail(fmt::format("Update installation failed: {}", reason));
    };
    auto package = co_await (*updater)->updater.download(update.package.url);
    if (!package) co_return installation_failed(package.error());
    if (auto verified = (*updater)->updater.verify_signature(*package, update.package.signature, update.version); !verified)
        co_return installation_failed(verified.error());
    if (auto installed = update_install(*package, settings.executable); !installed) co_return installation_failed(installed.error());

    // Kept before the restart, so nothing can start a second install while the process ends.
    claim.keep();
    context.app.app_restart();
    co_return Json(nullptr);
}

// Settings are rebuilt on every call, so each command reads the current executable path.
Task<Result<Json>> signed_update_status(CommandContext) { co_return co_await signed_update_status_with(build_update_settings()); }

Task<Result<Json>> install_signed_update(CommandContext context) {
    co_return co_await install_signed_update_with(context, build_update_settings());
}

}  // namespace tesvar
