/*
 * Encodes bytes as padded standard Base64 and draws bytes from OpenSSL's secure random generator,
 * reporting a failure through Result.
 */
#include "platform/encoding.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

namespace tesvar::platform {

std::string base64_encode_standard(std::string_view bytes) {
    std::string text;
    // Room for every output character including padding: for 4 input bytes, (4 + 2) / 3 * 4 = 8
    // characters.
    text.resize((bytes.size() + 2) / 3 * 4);
    auto* out = reinterpret_cast<unsigned char*>(text.data());
    auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    // EVP_EncodeBlock takes an int length: feed it in pieces that are whole groups of 3.
    constexpr size_t kPiece = size_t{INT_MAX} / 4 * 3;
    for (size_t offset = 0; offset < bytes.size(); offset += kPiece) {
        const size_t size = std::min(kPiece, bytes.size() - offset);
        // Each call returns the count of characters it wrote, so out advances to where the next
        // piece's text begins.
        out += EVP_EncodeBlock(out, in + offset, static_cast<int>(size));
    }
    return text;
}

Result<std::vector<uint8_t>> random_bytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    // Counts above INT_MAX are refused before the narrowing cast, and any RAND_bytes result other
    // than 1 is reported as a failure.
    if (count > size_t{INT_MAX} || RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
        return fail("the secure random generator failed");
    return bytes;
}

}  // namespace tesvar::platform
