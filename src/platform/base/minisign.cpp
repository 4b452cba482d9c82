/*
 * Reads minisign public key and signature files and checks a message against them with libsodium's
 * Ed25519. Each parser decodes a base64 line laid out at fixed offsets: a 2-byte algorithm tag, an
 * 8-byte key id, then the key or the signature. minisign_verify requires matching key ids and
 * checks the signature over the message, or over its BLAKE2b digest for prehashed signatures. It
 * then checks the global signature over the signature bytes followed by the trusted comment. Both
 * checks must pass.
 */
#include "base/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/encoding.hpp"

namespace tesvar::platform {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// sodium_init runs once, in a thread-safe static initialiser. Its result, failure included, is
// kept for all later calls.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Splits on '\n' and drops one trailing '\r' from each line. A final newline adds no empty line,
// and empty text gives no lines. Example: "a\n\nb" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Copies exactly N bytes; every caller has already checked that the decoded text is long enough.
template <size_t N>
void copy_bytes(std::array<uint8_t, N>& out, std::string_view bytes) {
    std::copy_n(reinterpret_cast<const uint8_t*>(bytes.data()), N, out.begin());
}

bool verify(const std::array<uint8_t, 64>& signature, std::string_view message, const std::array<uint8_t, 32>& key) {
    return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key.data()) == 0;
}

}  // namespace

// Prints the bytes last to first in upper-case hex, 16 characters in all. Example: byte 0 = 0x01
// and byte 7 = 0x02 give "0200000000000001".
std::string minisign_key_id_text(const std::array<uint8_t, 8>& key_id) {
    std::string text;
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) text += fmt::format("{:02X}", *it);
    return text;
}

Result<MinisignPublicKey> minisign_public_key_parse(std::string_view file_text) {
    const auto lines = lines_of(file_text);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix))
        return fail("the public key is not a minisign public key file");
    auto decoded = base64_decode_standard(lines[1]);
    // 42 bytes is the 2-byte tag, the 8-byte key id and the 32-byte key.
    if (!decoded || decoded->size() != 42) return fail("the public key line is not a minisign key");
    if (!decoded->starts_with("Ed")) return fail("the public key is not an Ed25519 minisign key");
    MinisignPublicKey key;
    copy_bytes(key.key_id, std::string_view(*decoded).substr(2, 8));
    copy_bytes(key.key, std::string_view(*decoded).substr(10, 32));
    return key;
}

Result<MinisignSignature> minisign_signature_parse(std::string_view file_text) {
    const auto lines = lines_of(file_text);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
        return fail("the signature is not a minisign signature file");
    auto decoded = base64_decode_standard(lines[1]);
    // 74 bytes is the 2-byte tag, the 8-byte key id and the 64-byte signature.
    if (!decoded || decoded->size() != 74) return fail("the signature line is not a minisign signature");
    MinisignSignature signature;
    // "ED" marks a signature over the file's BLAKE2b digest, and "Ed" one over the file's bytes
    // themselves.
    if (decoded->starts_with("ED")) signature.prehashed = true;
    else if (decoded->starts_with("Ed")) signature.prehashed = false;
    else return fail("the signature uses an unknown algorithm");
    copy_bytes(signature.key_id, std::string_view(*decoded).substr(2, 8));
    copy_bytes(signature.signature, std::string_view(*decoded).substr(10, 64));
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    auto global = base64_decode_standard(lines[3]);
    if (!global || global->size() != 64) return fail("the trusted comment signature is not a minisign signature");
    copy_bytes(signature.global_signature, *global);
    return signature;
}

Status minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view message) {
    if (!sodium_ready()) return fail("the signature library could not start");
    if (signature.key_id != key.key_id)
        return fail(fmt::format("the signature was made with key {}, not with the trusted key {}",
                                minisign_key_id_text(signature.key_id), minisign_key_id_text(key.key_id)));
    std::string digest;
    if (signature.prehashed) {
        // An unkeyed hash of the largest libsodium size, over the whole message.
        digest.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                           reinterpret_cast<const unsigned char*>(message.data()), message.size(), nullptr, 0);
    }
    if (!verify(signature.signature, signature.prehashed ? std::string_view(digest) : message, key.key))
        return fail("the signature does not match the file");
    // The global signature covers the raw 64 signature bytes followed by the trusted comment. The
    // comment therefore cannot be changed, or moved to another signature, without the secret key.
    std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    global_message += signature.trusted_comment;
    if (!verify(signature.global_signature, global_message, key.key))
        return fail("the trusted comment does not match its signature");
    return {};
}

}  // namespace tesvar::platform
