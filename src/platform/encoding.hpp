#pragma once
// Encodings and random bytes (OpenSSL).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace tesvar::platform {

// Base64 with '+' and '/', padded with '='.
std::string base64_encode_standard(std::string_view bytes);
inline std::string base64_encode_standard(const std::vector<uint8_t>& bytes) {
    return base64_encode_standard(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Bytes from the cryptographically secure generator.
Result<std::vector<uint8_t>> random_bytes(size_t count);

}  // namespace tesvar::platform
