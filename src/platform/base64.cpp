/*
 * Encodes in place after one resize of `out` to its padded length, keeping the existing contents.
 * Each whole three-byte group becomes four characters through two lookups in a compile-time table
 * of 4096 character pairs. A one- or two-byte remainder is encoded from the alphabet directly and
 * padded with '='.
 */
#include "platform/base64.hpp"

#include <array>
#include <cstring>

namespace tesvar::platform {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every 12-bit value as its two characters, so that three bytes take two lookups.
constexpr std::array<std::array<char, 2>, 4096> kPairs = [] {
    std::array<std::array<char, 2>, 4096> pairs{};
    for (size_t value = 0; value < pairs.size(); ++value) pairs[value] = {kAlphabet[value >> 6], kAlphabet[value & 0x3F]};
    return pairs;
}();

}  // namespace

void base64_encode_standard(std::span<const uint8_t> bytes, std::string& out) {
    const size_t start = out.size();
    // Four bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.resize(start + (bytes.size() + 2) / 3 * 4);
    char* text = out.data() + start;
    const uint8_t* in = bytes.data();
    const uint8_t* const whole_end = in + bytes.size() / 3 * 3;
    for (; in != whole_end; in += 3, text += 4) {
        const uint32_t group = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
        std::memcpy(text, kPairs[group >> 12].data(), 2);
        std::memcpy(text + 2, kPairs[group & 0xFFF].data(), 2);
    }
    if (const size_t rest = bytes.size() % 3; rest > 0) {
        // Missing bytes count as zero. For example, the single byte "M" gives "TQ==".
        const uint32_t group = (uint32_t{in[0]} << 16) | (rest == 2 ? uint32_t{in[1]} << 8 : 0);
        text[0] = kAlphabet[group >> 18];
        text[1] = kAlphabet[(group >> 12) & 0x3F];
        text[2] = rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        text[3] = '=';
    }
}

}  // namespace tesvar::platform
