/*
 * Thin wrappers over libsodium's Base64 and OpenSSL's SHA-256 and random generator, plus a
 * hand-written percent decoder. All three encoders go through append_base64, which sizes the text
 * with libsodium's length function and then trims the NUL that libsodium writes.
 */
#include "base/encoding.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>

namespace tesvar::platform {
namespace {

// Gives -1 for a non-hex character, which tells percent_decode to keep the '%' as text.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends the encoding of `bytes` in `variant`; libsodium writes a terminating NUL, which the
// text then drops again.
void append_base64(const unsigned char* bytes, size_t count, int variant, std::string& out) {
    const size_t start = out.size();
    const size_t with_nul = sodium_base64_encoded_len(count, variant);
    out.resize(start + with_nul);
    sodium_bin2base64(out.data() + start, with_nul, bytes, count, variant);
    // with_nul counts the terminator: 3 bytes in the original variant give 5, four characters and
    // the NUL, so the text is cut back to 4.
    out.resize(start + with_nul - 1);
}

}  // namespace

void base64_encode_standard(std::span<const uint8_t> bytes, std::string& out) {
    append_base64(bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL, out);
}

std::string base64_encode_standard(std::string_view bytes) {
    std::string text;
    append_base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sodium_base64_VARIANT_ORIGINAL, text);
    return text;
}

std::string base64_encode_url_safe(std::string_view bytes) {
    std::string text;
    append_base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                  sodium_base64_VARIANT_URLSAFE_NO_PADDING, text);
    return text;
}

Result<std::string> base64_decode_standard(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto first = text.find_first_not_of(kBlanks);
    // Blank-only or empty text decodes to an empty string rather than failing.
    if (first == std::string_view::npos) return std::string{};
    text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
    // An upper bound: every 4 characters give at most 3 bytes, plus 3 spare, so 8 characters give
    // a 9-byte buffer, later cut to the decoded length.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    // No characters to ignore and no end pointer: anything but whole, padded Base64 fails.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return fail("invalid Base64");
    bytes.resize(length);
    return bytes;
}

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

Result<std::vector<uint8_t>> random_bytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    // A count of zero skips the call, so an empty request always succeeds.
    if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
        return fail("the secure random generator failed");
    return bytes;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the '%', so a "%4" at the very end is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // E.g. "%2F": high 2, low 15, byte 0x2F; the index then steps past both digits.
                out += char(high << 4 | low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace tesvar::platform
