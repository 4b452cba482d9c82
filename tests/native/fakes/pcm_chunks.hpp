#pragma once
// Reading audio chunks back in tests: Base64 text to 16-bit samples.
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tesvar::testing {

// The little-endian samples of one chunk text; empty when the text is no whole Base64 block.
inline std::vector<int16_t> decode_chunk(const std::string& text) {
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 1);
    const int written = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (written < 0) return {};
    size_t length = static_cast<size_t>(written);
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --length;  // padding decodes as zeros
    std::vector<int16_t> samples(length / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

inline std::vector<int16_t> decode_chunks(const std::vector<std::string>& texts) {
    std::vector<int16_t> samples;
    for (const auto& text : texts) {
        const auto chunk = decode_chunk(text);
        samples.insert(samples.end(), chunk.begin(), chunk.end());
    }
    return samples;
}

}  // namespace tesvar::testing
