#pragma once
// Base64, standard alphabet ('+', '/') with '=' padding and no line breaks.
#include <cstdint>
#include <span>
#include <string>

namespace tesvar::platform {

// Appends the encoding of `bytes` to `out`; allocates nothing when `out` has the room.
void base64_encode_standard(std::span<const uint8_t> bytes, std::string& out);

}  // namespace tesvar::platform
