#pragma once
// Self-update from a signed manifest. The manifest is our own JSON:
//   {"version": "1.2.0", "notes": "...", "pub_date": "2026-03-01T09:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of the .minisig file>"}}}
// The package is the new executable itself, read only over https and only up to a size limit;
// it is verified against the minisign public key, whose trusted comment must name the
// manifest's version (`timestamp:<unix time>\tfile:<name>\tversion:<version>`, as
// scripts/sign-release writes it), and then renamed over the running program's file, so an
// interrupted install leaves the old program in place.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.hpp"
#include "base/minisign.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "base/version.hpp"

namespace tesvar::platform {

// The manifest's key for this build's platform.
#if defined(__x86_64__)
inline constexpr std::string_view kUpdateTarget = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kUpdateTarget = "linux-aarch64";
#else
inline constexpr std::string_view kUpdateTarget = "linux-unknown";
#endif

struct UpdatePackage {
    std::string url;
    std::string signature;  // Base64 of the .minisig file's text
};

struct UpdateManifest {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::map<std::string, UpdatePackage, std::less<>> platforms;
};

Result<UpdateManifest> update_manifest_parse(std::string_view json_text);

// A release newer than the running program, with this platform's package.
struct Update {
    std::string version;
    std::string notes;
    std::string pub_date;
    UpdatePackage package;
};

struct UpdaterConfig {
    std::string pubkey;           // Base64 of the minisign public-key file's text
    std::string endpoint;         // where the manifest is read
    std::string current_version;  // the running program's
    std::chrono::milliseconds timeout{20'000};
    uint64_t max_package_bytes = 256ull << 20;  // a download past this is stopped
    HttpClientOptions http;
};

class Updater {
public:
    // The offered update when the manifest names a newer version, none when it does not.
    Task<Result<std::optional<Update>>> check() const;
    // The package's bytes.
    Task<Result<std::string>> download(const Update& update) const;
    // The bytes against the update's signature and the trusted key; the signed version must be
    // the update's.
    Status verify_signature(std::string_view bytes, const Update& update) const;

private:
    friend Result<Updater> updater_build(UpdaterConfig config);
    // A GET with the updater's timeout; a status outside 2xx fails with `refused` and the status.
    Task<Result<std::shared_ptr<HttpResponse>>> get(std::string url, std::string_view accept, std::string_view refused) const;
    Updater(UpdaterConfig config, MinisignPublicKey key, Version current, std::shared_ptr<HttpClient> http)
        : config_(std::move(config)), key_(key), current_(std::move(current)), http_(std::move(http)) {}

    UpdaterConfig config_;
    MinisignPublicKey key_;
    Version current_;
    std::shared_ptr<HttpClient> http_;
};

// An updater with its key and running version read, or the reason it cannot be made.
Result<Updater> updater_build(UpdaterConfig config);

// The `version:` field of a trusted comment (tab-separated `name:value` fields), or none.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

// Writes the new executable beside `executable` and renames it over; the old file stays
// untouched when anything fails before the rename.
Status update_install(std::string_view bytes, const std::filesystem::path& executable);

// The running program's file (as it was named when it started, even after it was replaced).
Result<std::filesystem::path> running_executable();

}  // namespace tesvar::platform
