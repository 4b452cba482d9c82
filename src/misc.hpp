#pragma once
// The command bodies of the desktop shell that live beside the dispatcher: opacity, token,
// workspace window, user context, media permissions, quit, showing the main window, the text
// export and the signed updates.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "platform/http.hpp"
#include "platform/updater.hpp"

namespace tesvar {


inline constexpr double kDefaultOpacity = 0.8;

Result<Json> get_opacity(CommandContext& context);
Result<Json> set_opacity(CommandContext& context);
Result<Json> auth_set_token(CommandContext& context);
Result<Json> open_workspace(CommandContext& context);
Result<Json> set_user_context(CommandContext& context);
Result<Json> get_media_permission_status(CommandContext& context);
Result<Json> request_microphone_permission(CommandContext& context);
Result<Json> request_screen_capture_permission(CommandContext& context);
Result<Json> open_media_permission_settings(CommandContext& context);
Result<Json> quit_app(CommandContext& context);
Result<Json> show_main_window(CommandContext& context);



// ---- text export ----------------------------------------------------------------

inline constexpr size_t kExportLimitBytes = 10'485'760;

// The letters, digits, `-`, `.` and `_` of `filename`, in order, at most 120 of them.
std::string clean_export_filename(std::string_view filename);

// Command `save_text_export` {filename, text}: asks where to save and writes the text; null.
platform::Task<Result<Json>> save_text_export(CommandContext context);

// ---- signed updates -------------------------------------------------------------

struct SignedUpdateSettings {
    std::string pubkey;    // Base64 of the minisign public-key file
    std::string endpoint;  // https address of the signed manifest
    std::string current_version;
    std::filesystem::path executable;  // the file an install replaces
    platform::HttpClientOptions http;
    uint64_t max_package_bytes = 256ull << 20;
};

// This build's key and endpoint, the running version and the running program's file.
SignedUpdateSettings build_update_settings();

// None when updates are not configured (key or endpoint empty); otherwise the updater or the
// reason the endpoint cannot be used.
Result<std::optional<platform::Updater>> signed_updater(const SignedUpdateSettings& settings);

// {configured: false} | {configured: true, version: null | "x.y.z"}
platform::Task<Result<Json>> signed_update_status_with(const SignedUpdateSettings& settings);
// Installs the release `expectedVersion` names and restarts the program.
platform::Task<Result<Json>> install_signed_update_with(CommandContext& context, const SignedUpdateSettings& settings);

// Commands `signed_update_status` and `install_signed_update` {expectedVersion}.
platform::Task<Result<Json>> signed_update_status(CommandContext context);
platform::Task<Result<Json>> install_signed_update(CommandContext context);

}  // namespace tesvar
