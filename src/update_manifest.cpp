/*
 * Parses the update manifest's JSON into an UpdateManifest, checking each field's type, and
 * decides whether it offers this build a newer release. update_check fetches the text through the
 * Updater, hands it to update_manifest_parse, then passes the result to update_offered. The first
 * failure at any step becomes the result, with its reason carried through unchanged.
 */
#include "update_manifest.hpp"

#include <fmt/format.h>

#include "base/json.hpp"

namespace tesvar {

using namespace platform;

namespace {

Result<std::string> optional_text(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    // A missing key and a JSON null both read as empty text, so "notes": null parses like having
    // no notes; any other non-string value fails.
    if (it == object.end() || it->is_null()) return std::string{};
    if (!it->is_string()) return fail(fmt::format("the update manifest's `{}` is not a text", key));
    return it->get<std::string>();
}

Result<std::string> required_text(const Json& object, std::string_view key, std::string_view where) {
    const auto it = object.find(key);
    // Unlike optional_text, a null counts as missing here. `where` names the part in the error,
    // e.g. "release" or "platform `linux-x86_64`".
    if (it == object.end() || !it->is_string()) return fail(fmt::format("the update manifest's {} has no `{}` text", where, key));
    return it->get<std::string>();
}

}  // namespace

Result<UpdateManifest> update_manifest_parse(std::string_view json_text) {
    auto read = json_parse(json_text);
    if (!read) return fail(fmt::format("the update manifest is not valid JSON: {}", read.error()));
    const Json& parsed = *read;
    if (!parsed.is_object()) return fail("the update manifest is not a JSON object");
    UpdateManifest manifest;
    auto version = required_text(parsed, "version", "release");
    if (!version) return fail(version.error());
    // The version is parsed only to reject a malformed one early; the manifest keeps the text as
    // given, and update_offered parses it again.
    if (auto checked = version_parse(*version); !checked) return fail(fmt::format("the update manifest's version: {}", checked.error()));
    manifest.version = std::move(*version);
    auto notes = optional_text(parsed, "notes");
    if (!notes) return fail(notes.error());
    manifest.notes = std::move(*notes);
    auto pub_date = optional_text(parsed, "pub_date");
    if (!pub_date) return fail(pub_date.error());
    manifest.pub_date = std::move(*pub_date);

    const auto platforms = parsed.find("platforms");
    if (platforms == parsed.end() || !platforms->is_object()) return fail("the update manifest has no `platforms` object");
    // Every platform entry must be well formed, even ones this build never uses: one bad entry
    // fails the whole manifest.
    for (const auto& [name, entry] : platforms->items()) {
        if (!entry.is_object()) return fail(fmt::format("the update manifest's platform `{}` is not an object", name));
        const auto where = fmt::format("platform `{}`", name);
        auto url = required_text(entry, "url", where);
        if (!url) return fail(url.error());
        auto signature = required_text(entry, "signature", where);
        if (!signature) return fail(signature.error());
        manifest.platforms.emplace(name, UpdatePackage{std::move(*url), std::move(*signature)});
    }
    return manifest;
}

Result<std::optional<Update>> update_offered(const UpdateManifest& manifest, const Version& current) {
    const auto version = version_parse(manifest.version);
    if (!version) return fail(fmt::format("the update manifest's version: {}", version.error()));
    // An equal or older version offers nothing and is not an error. For example, a 1.2.0 manifest
    // read by 1.2.0 answers an empty optional, so the package check below is never reached.
    if (version_compare(*version, current) <= 0) return std::optional<Update>{};
    const auto package = manifest.platforms.find(kUpdateTarget);
    if (package == manifest.platforms.end())
        return fail(fmt::format("the release {} has no package for {}", manifest.version, kUpdateTarget));
    return std::optional<Update>(Update{manifest.version, manifest.notes, manifest.pub_date, package->second});
}

Task<Result<std::optional<Update>>> update_check(const Updater& updater, std::string endpoint, Version current) {
    auto body = co_await updater.fetch_manifest(std::move(endpoint));
    if (!body) co_return fail(body.error());
    auto manifest = update_manifest_parse(*body);
    if (!manifest) co_return fail(manifest.error());
    co_return update_offered(*manifest, current);
}

}  // namespace tesvar
