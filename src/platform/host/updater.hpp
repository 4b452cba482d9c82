#pragma once
// Self-update machinery: reading a release manifest, downloading a package (over https only and
// only up to a size limit), verifying it against the minisign public key, whose trusted comment
// must name the release's version (`timestamp:<unix time>\tfile:<name>\tversion:<version>`, as
// scripts/sign-release writes it), and renaming it over the running program's file, so an
// interrupted install leaves the old program in place. What a manifest says and which release
// is wanted is the caller's business.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.hpp"
#include "base/minisign.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"

namespace tesvar::platform {

struct UpdaterConfig {
    std::string pubkey;  // Base64 of the minisign public-key file's text
    std::chrono::milliseconds timeout{20'000};
    uint64_t max_package_bytes = 256ull << 20;  // a download past this is stopped
    HttpClientOptions http;
};

class Updater {
public:
    // The manifest's text at `url`.
    Task<Result<std::string>> fetch_manifest(std::string url) const;
    // The package's bytes.
    Task<Result<std::string>> download(std::string url) const;
    // The bytes against `signature_base64` (Base64 of the .minisig file) and the trusted key;
    // the signed version must be `version`.
    Status verify_signature(std::string_view bytes, std::string_view signature_base64, std::string_view version) const;

private:
    friend Result<Updater> updater_build(UpdaterConfig config);
    // A GET with the updater's timeout; a status outside 2xx fails with `refused` and the status.
    Task<Result<std::shared_ptr<HttpResponse>>> get(std::string url, std::string_view accept, std::string_view refused) const;
    Updater(UpdaterConfig config, MinisignPublicKey key, std::shared_ptr<HttpClient> http)
        : config_(std::move(config)), key_(key), http_(std::move(http)) {}

    UpdaterConfig config_;
    MinisignPublicKey key_;
    std::shared_ptr<HttpClient> http_;
};

// An updater with its key read, or the reason it cannot be made.
Result<Updater> updater_build(UpdaterConfig config);

// The `version:` field of a trusted comment (tab-separated `name:value` fields), or none.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

// Writes the new executable beside `executable` and renames it over; the old file stays
// untouched when anything fails before the rename.
Status update_install(std::string_view bytes, const std::filesystem::path& executable);

// The running program's file (as it was named when it started, even after it was replaced).
Result<std::filesystem::path> running_executable();

}  // namespace tesvar::platform
