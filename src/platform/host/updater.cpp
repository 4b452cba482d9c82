#include "host/updater.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "base/encoding.hpp"
#include "base/http_status.hpp"
#include "base/json.hpp"
#include "host/store.hpp"

namespace tesvar::platform {
namespace {

Result<std::string> optional_text(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::string{};
    if (!it->is_string()) return fail(fmt::format("the update manifest's `{}` is not a text", key));
    return it->get<std::string>();
}

Result<std::string> required_text(const Json& object, std::string_view key, std::string_view where) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return fail(fmt::format("the update manifest's {} has no `{}` text", where, key));
    return it->get<std::string>();
}

std::optional<uint64_t> content_length(const HttpResponse& response) {
    const auto header = response.header("Content-Length");
    if (!header) return std::nullopt;
    uint64_t length = 0;
    const auto [end, error] = std::from_chars(header->data(), header->data() + header->size(), length);
    if (error != std::errc{} || end != header->data() + header->size()) return std::nullopt;
    return length;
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

Result<Updater> updater_build(UpdaterConfig config) {
    auto key_text = base64_decode_standard(config.pubkey);
    if (!key_text) return fail(fmt::format("the update public key is not valid: {}", key_text.error()));
    auto key = minisign_public_key_parse(*key_text);
    if (!key) return fail(fmt::format("the update public key is not valid: {}", key.error()));
    auto current = version_parse(config.current_version);
    if (!current) return fail(fmt::format("the running version is not valid: {}", current.error()));
    auto http = http_client_build(config.http);
    if (!http) return fail(http.error());
    return Updater(std::move(config), *key, std::move(*current), std::move(*http));
}

Task<Result<std::shared_ptr<HttpResponse>>> Updater::get(std::string url, std::string_view accept,
                                                         std::string_view refused) const {
    auto request = http_request("GET", std::move(url));
    http_header(request, "Accept", std::string(accept));
    request.timeout = config_.timeout;
    auto sent = co_await http_->send(std::move(request));
    if (!sent) co_return fail(sent.error());
    const long status = (*sent)->status();
    if (status < 200 || status > 299) co_return fail(fmt::format("{} {}", refused, http_status_text(status)));
    co_return std::move(*sent);
}

Task<Result<std::optional<Update>>> Updater::check() const {
    auto sent = co_await get(config_.endpoint, "application/json", "the manifest request failed with status:");
    if (!sent) co_return fail(sent.error());
    auto body = co_await http_response_bytes(**sent);
    if (!body) co_return fail(body.error());
    auto manifest = update_manifest_parse(*body);
    if (!manifest) co_return fail(manifest.error());

    if (version_compare(*version_parse(manifest->version), current_) <= 0) co_return std::optional<Update>{};
    const auto package = manifest->platforms.find(kUpdateTarget);
    if (package == manifest->platforms.end())
        co_return fail(fmt::format("the release {} has no package for {}", manifest->version, kUpdateTarget));
    co_return Update{manifest->version, manifest->notes, manifest->pub_date, package->second};
}

Task<Result<std::string>> Updater::download(const Update& update) const {
    // The signature proves the bytes, but a plain-text download still tells every listener
    // what is installed and lets them stall or feed it.
    const auto url = http_url_parse(update.package.url);
    if (!url || url->scheme != "https") co_return fail(fmt::format("the package address is not https: {}", update.package.url));
    auto sent = co_await get(update.package.url, "application/octet-stream", "Download request failed with status:");
    if (!sent) co_return fail(sent.error());
    HttpResponse& response = **sent;
    const auto expected = content_length(response);
    const uint64_t limit = config_.max_package_bytes;
    const auto too_large = [&] { return fail(fmt::format("the package is larger than the limit of {} bytes", limit)); };
    if (expected && *expected > limit) co_return too_large();
    std::string bytes;
    if (expected) bytes.reserve(static_cast<size_t>(*expected));
    for (;;) {
        auto chunk = co_await response.next_chunk();
        if (!chunk) co_return fail(chunk.error());
        if (chunk->empty()) break;
        if (chunk->size() > limit - bytes.size()) co_return too_large();
        bytes += *chunk;
        if (expected && bytes.size() > *expected)
            co_return fail(fmt::format("the download is longer than its announced {} bytes", *expected));
    }
    if (expected && bytes.size() != *expected)
        co_return fail(fmt::format("the download ended after {} of {} bytes", bytes.size(), *expected));
    co_return bytes;
}

Status Updater::verify_signature(std::string_view bytes, const Update& update) const {
    auto text = base64_decode_standard(update.package.signature);
    if (!text) return fail(fmt::format("the update signature is not valid: {}", text.error()));
    auto signature = minisign_signature_parse(*text);
    if (!signature) return fail(signature.error());
    if (auto verified = minisign_verify(key_, *signature, bytes); !verified) return verified;
    // The bytes alone do not say which release they are: an older, genuine package offered
    // under a newer version would otherwise install.
    const auto version = signed_version(signature->trusted_comment);
    if (!version) return fail("the signature does not name the release's version");
    if (*version != update.version)
        return fail(fmt::format("the package is signed as version {}, not {}", *version, update.version));
    return {};
}

std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
    constexpr std::string_view kField = "version:";
    while (true) {
        const auto tab = trusted_comment.find('\t');
        const auto field = trusted_comment.substr(0, tab);
        if (field.starts_with(kField)) return field.substr(kField.size());
        if (tab == std::string_view::npos) return std::nullopt;
        trusted_comment.remove_prefix(tab + 1);
    }
}

Status update_install(std::string_view bytes, const std::filesystem::path& executable) {
    struct stat info {};
    if (::stat(executable.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return fail(fmt::format("the program file {} cannot be replaced", executable.string()));
    // An install killed half-way left a partial copy of a whole program beside it.
    remove_stale_temporaries(executable);
    // The new file takes the old one's permissions (it stays executable); the rename is atomic.
    return write_file_atomically(executable, bytes, info.st_mode & 07777);
}

Result<std::filesystem::path> running_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(fmt::format("the program's own file cannot be found: {}", error.message()));
    // Once replaced, the link names the old file with this suffix.
    constexpr std::string_view kDeleted = " (deleted)";
    if (auto text = path.string(); text.ends_with(kDeleted)) path = text.substr(0, text.size() - kDeleted.size());
    return path;
}

}  // namespace tesvar::platform
