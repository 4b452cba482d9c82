/*
 * Fetches, checks and installs update packages. updater_build decodes the base64 public key,
 * parses it as a minisign key and builds the HTTP client. fetch_manifest and download both go
 * through get, which fails on any status outside 2xx; download also insists on https and enforces
 * the size limit and the announced length. verify_signature checks the minisign signature and that
 * its trusted comment names the expected version; update_install then replaces the program file
 * atomically at the path running_executable reports.
 */
#include "host/updater.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "base/encoding.hpp"
#include "base/http_status.hpp"
#include "host/store.hpp"

namespace tesvar::platform {
namespace {

// The header must be entirely digits within range; "12 " or "-1" gives no length, and the download
// then relies on the limit alone.
std::optional<uint64_t> content_length(const HttpResponse& response) {
    const auto header = response.header("Content-Length");
    if (!header) return std::nullopt;
    uint64_t length = 0;
    const auto [end, error] = std::from_chars(header->data(), header->data() + header->size(), length);
    if (error != std::errc{} || end != header->data() + header->size()) return std::nullopt;
    return length;
}

}  // namespace

Result<Updater> updater_build(UpdaterConfig config) {
    auto key_text = base64_decode_standard(config.pubkey);
    if (!key_text) return fail(fmt::format("the update public key is not valid: {}", key_text.error()));
    auto key = minisign_public_key_parse(*key_text);
    if (!key) return fail(fmt::format("the update public key is not valid: {}", key.error()));
    auto http = http_client_build(config.http);
    if (!http) return fail(http.error());
    return Updater(std::move(config), *key, std::move(*http));
}

Task<Result<std::shared_ptr<HttpResponse>>> Updater::get(std::string url, std::string_view accept,
                                                         std::string_view refused) const {
    auto request = http_request("GET", std::move(url));
    http_header(request, "Accept", std::string(accept));
    request.timeout = config_.timeout;
    auto sent = co_await http_->send(std::move(request));
    if (!sent) co_return fail(sent.error());
    const long status = (*sent)->status();
    // Only 200 to 299 count as success; 304 or 404 becomes an error beginning with the refused
    // text.
    if (status < 200 || status > 299) co_return fail(fmt::format("{} {}", refused, http_status_text(status)));
    co_return std::move(*sent);
}

Task<Result<std::string>> Updater::fetch_manifest(std::string url) const {
    auto sent = co_await get(std::move(url), "application/json", "the manifest request failed with status:");
    if (!sent) co_return fail(sent.error());
    co_return co_await http_response_bytes(**sent);
}

Task<Result<std::string>> Updater::download(std::string url) const {
    // The signature proves the bytes, but a plain-text download still tells every listener
    // what is installed and lets them stall or feed it.
    const auto parsed = http_url_parse(url);
    if (!parsed || parsed->scheme != "https") co_return fail(fmt::format("the package address is not https: {}", url));
    auto sent = co_await get(std::move(url), "application/octet-stream", "Download request failed with status:");
    if (!sent) co_return fail(sent.error());
    HttpResponse& response = **sent;
    const auto expected = content_length(response);
    const uint64_t limit = config_.max_package_bytes;
    const auto too_large = [&] { return fail(fmt::format("the package is larger than the limit of {} bytes", limit)); };
    // An announced length over the limit is refused before any of the body is read.
    if (expected && *expected > limit) co_return too_large();
    std::string bytes;
    if (expected) bytes.reserve(static_cast<size_t>(*expected));
    for (;;) {
        auto chunk = co_await response.next_chunk();
        if (!chunk) co_return fail(chunk.error());
        // An empty chunk marks the end of the body.
        if (chunk->empty()) break;
        // Written as limit minus size so no sum can overflow; bytes never exceed limit here, so
        // the subtraction cannot wrap. With limit 100 and 90 bytes held, a 20-byte chunk is
        // refused.
        if (chunk->size() > limit - bytes.size()) co_return too_large();
        bytes += *chunk;
        // A body longer than announced is stopped as soon as it passes the count.
        if (expected && bytes.size() > *expected)
            co_return fail(fmt::format("the download is longer than its announced {} bytes", *expected));
    }
    // A short body is refused too, so a cut connection never yields a partial package.
    if (expected && bytes.size() != *expected)
        co_return fail(fmt::format("the download ended after {} of {} bytes", bytes.size(), *expected));
    co_return bytes;
}

// The steps run in order (decode, parse, check the bytes against the key, compare the signed
// version) and the first failure is returned.
Status Updater::verify_signature(std::string_view bytes, std::string_view signature_base64, std::string_view version) const {
    auto text = base64_decode_standard(signature_base64);
    if (!text) return fail(fmt::format("the update signature is not valid: {}", text.error()));
    auto signature = minisign_signature_parse(*text);
    if (!signature) return fail(signature.error());
    if (auto verified = minisign_verify(key_, *signature, bytes); !verified) return verified;
    // The bytes alone do not say which release they are: an older, genuine package offered
    // under a newer version would otherwise install.
    const auto signed_as = signed_version(signature->trusted_comment);
    if (!signed_as) return fail("the signature does not name the release's version");
    if (*signed_as != version) return fail(fmt::format("the package is signed as version {}, not {}", *signed_as, version));
    return {};
}

// Splits the comment on tabs and returns what follows the first field starting with version:, so
// "timestamp:1\tversion:1.2.0" yields "1.2.0"; the result is a view into the given text.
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
    // Only an existing regular file is replaced, so a missing path or a folder is refused before
    // anything is written.
    if (::stat(executable.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return fail(fmt::format("the program file {} cannot be replaced", executable.string()));
    // An install killed half-way left a partial copy of a whole program beside it.
    remove_stale_temporaries(executable);
    // The new file takes the old one's permissions (it stays executable); the rename is atomic.
    return write_file_atomically(executable, bytes, info.st_mode & 07777);
}

Result<std::filesystem::path> running_executable() {
    std::error_code error;
    // /proc/self/exe is the Linux link to the file this process was started from.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(fmt::format("the program's own file cannot be found: {}", error.message()));
    // Once replaced, the link names the old file with this suffix.
    constexpr std::string_view kDeleted = " (deleted)";
    // Stripping the suffix gives the path where the newly installed program now sits.
    if (auto text = path.string(); text.ends_with(kDeleted)) path = text.substr(0, text.size() - kDeleted.size());
    return path;
}

}  // namespace tesvar::platform
