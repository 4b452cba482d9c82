#pragma once
// Reading audio chunks back in tests: Base64 text to 16-bit samples.
#include <cstdint>
#include <string>
#include <vector>

#include "base/encoding.hpp"

namespace tesvar::testing {

// The little-endian samples of one chunk text; empty when the text is no whole Base64 block.
inline std::vector<int16_t> decode_chunk(const std::string& text) {
    const auto bytes = platform::base64_decode_standard(text);
    if (!bytes) return {};
    std::vector<int16_t> samples(bytes->size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(uint8_t((*bytes)[2 * i]) | (uint8_t((*bytes)[2 * i + 1]) << 8));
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
