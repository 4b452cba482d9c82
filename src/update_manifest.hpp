#pragma once
// The update manifest and what it offers this build. The manifest is our own JSON:
//   {"version": "1.2.0", "notes": "...", "pub_date": "2026-03-01T09:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of the .minisig file>"}}}
// A release is offered when its version is newer than the running one and it has a package for
// this build's platform.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "base/version.hpp"
#include "host/updater.hpp"

namespace tesvar {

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

// What `manifest` offers a program at `current`: none when it is not newer.
Result<std::optional<Update>> update_offered(const UpdateManifest& manifest, const platform::Version& current);

// Reads the manifest at `endpoint` and answers what it offers.
platform::Task<Result<std::optional<Update>>> update_check(const platform::Updater& updater, std::string endpoint,
                                                           platform::Version current);

}  // namespace tesvar
