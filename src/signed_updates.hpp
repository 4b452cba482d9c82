#pragma once
// Signed updates: the policy of this build (https endpoint, key and running version from the
// build settings), the release it offers and its installation.
#include <filesystem>
#include <optional>
#include <string>

#include "base/http.hpp"
#include "commands.hpp"
#include "host/updater.hpp"
#include "update_manifest.hpp"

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

// The updater with the endpoint it reads and the running version it compares against.
struct SignedUpdater {
    platform::Updater updater;
    std::string endpoint;
    platform::Version current;

    platform::Task<Result<std::optional<Update>>> check() const { return update_check(updater, endpoint, current); }
};

// None when updates are not configured (key or endpoint empty); otherwise the updater or the
// reason the endpoint cannot be used.
Result<std::optional<SignedUpdater>> signed_updater(const SignedUpdateSettings& settings);

// {configured: false} | {configured: true, version: null | "x.y.z"}
platform::Task<Result<Json>> signed_update_status_with(const SignedUpdateSettings& settings);
// Installs the release `expectedVersion` names and restarts the program.
platform::Task<Result<Json>> install_signed_update_with(CommandContext& context, const SignedUpdateSettings& settings);

// Commands `signed_update_status` and `install_signed_update` {expectedVersion}.
platform::Task<Result<Json>> signed_update_status(CommandContext context);
platform::Task<Result<Json>> install_signed_update(CommandContext context);

}  // namespace tesvar
