#pragma once
// Encodings (libsodium), digests and random bytes (OpenSSL).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tesvar::platform {

// Standard alphabet ('+', '/') with '=' padding and no line breaks.
std::string base64_encode_standard(std::string_view bytes);
inline std::string base64_encode_standard(const std::vector<uint8_t>& bytes) {
    return base64_encode_standard(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
// Appends the encoding to `out`; allocates nothing when `out` has the room.
void base64_encode_standard(std::span<const uint8_t> bytes, std::string& out);

// URL-safe alphabet (`-` and `_`) without padding.
std::string base64_encode_url_safe(std::string_view bytes);
// Standard alphabet; padding required, surrounding whitespace ignored, nothing else allowed.
Result<std::string> base64_decode_standard(std::string_view text);

using Sha256Digest = std::array<uint8_t, 32>;
Sha256Digest sha256(std::string_view bytes);

// `count` bytes from the operating system's secure generator; an error when it has none to give.
Result<std::vector<uint8_t>> random_bytes(size_t count);

// `%XX` becomes its byte; a `%` not followed by two hex digits stays as it is; `+` stays `+`.
std::string percent_decode(std::string_view text);

}  // namespace tesvar::platform
