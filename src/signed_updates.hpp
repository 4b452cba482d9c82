#pragma once
// Signed updates: the release a build offers and its installation.
#include <filesystem>
#include <optional>
#include <string>

#include "base/http.hpp"
#include "commands.hpp"
#include "host/updater.hpp"

namespace tesvar {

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
