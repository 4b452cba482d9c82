#include "platform/base64.hpp"

#include <openssl/evp.h>

namespace tesvar::platform {

void base64_encode_standard(std::span<const uint8_t> bytes, std::string& out) {
    const size_t start = out.size();
    const size_t encoded = (bytes.size() + 2) / 3 * 4;
    out.resize(start + encoded);
    // Writes the terminating zero into the string's own terminator slot.
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start), bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace tesvar::platform
