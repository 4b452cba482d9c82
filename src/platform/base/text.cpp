/*
 * Validates and decodes UTF-8 through sequence_at. That helper checks one sequence against the
 * well-formed byte ranges and, on failure, reports the length of the maximal invalid subpart.
 * decode turns an accepted sequence into its scalar, and white_space_at combines both with a fixed
 * set of white-space scalars. Trimming, skipping, validation, lossy conversion and stepping all go
 * through these helpers, so they agree on where one character ends. utf8_append encodes in the
 * other direction, and char_is_alphanumeric binary-searches a table of code-point ranges.
 */
#include "base/text.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace tesvar::platform {

namespace {

// The UTF-8 encoding of U+FFFD, the replacement character.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct CodePointRange {
    char32_t first;
    char32_t last;
};

// The ranges must be sorted by `first` and must not overlap, because char_is_alphanumeric
// binary-searches them.
constexpr CodePointRange kAlphanumericRanges[] = {
#include "base/text_alnum_ranges.inc"
};

// Length of the well-formed sequence at `at`, or 0 with `bad` set to the bytes of its maximal
// invalid subpart (at least 1).
size_t sequence_at(std::string_view text, size_t at, size_t& bad) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    bad = 1;
    // An ASCII byte is a complete one-byte sequence.
    if (lead < 0x80) return 1;
    size_t length = 0;
    // low and high bound only the second byte. They exclude overlong forms (E0 below A0, F0 below
    // 90), surrogates (ED above 9F) and scalars past U+10FFFF (F4 above 8F).
    unsigned char low = 0x80, high = 0xBF;
    // Leads C0, C1, F5 to FF and stray continuation bytes 80 to BF reach the final return with bad
    // = 1.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, low = 0xA0;
    else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
    else if (lead == 0xED) length = 3, high = 0x9F;
    else if (lead >= 0xEE && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, low = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else if (lead == 0xF4) length = 4, high = 0x8F;
    else return 0;
    for (size_t i = 1; i < length; ++i) {
        // A sequence cut off by the end of the text is an invalid subpart of the bytes present.
        // For example, E2 82 at the end gives bad = 2.
        if (at + i >= text.size()) {
            bad = i;
            return 0;
        }
        const unsigned char next = byte(at + i);
        const bool fits = i == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
        // For example, E0 80 fails at i = 1, so bad = 1: only the lead is invalid, and 80 is
        // examined next on its own.
        if (!fits) {
            bad = i;
            return 0;
        }
    }
    return length;
}

// `length` must come from sequence_at. The masks drop the marker bits: E2 82 AC gives 2 << 12 | 2
// << 6 | 0x2C = 0x20AC.
uint32_t decode(std::string_view text, size_t at, size_t length) {
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(text[at + i])); };
    switch (length) {
        case 1: return byte(0);
        case 2: return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
        case 3: return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        default: return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    }
}

// 0x85 and 0xA0 are compared as scalars. In UTF-8 they arrive as C2 85 and C2 A0, so a bare 0x85
// byte is never taken as white space.
bool is_white_space(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the white-space character at `at`, or 0.
size_t white_space_at(std::string_view text, size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return is_white_space(lead) ? 1 : 0;
    size_t bad = 0;
    const size_t length = sequence_at(text, at, bad);
    // An invalid sequence gives length 0 and is never white space.
    return length && is_white_space(decode(text, at, length)) ? length : 0;
}

}  // namespace

// Stops at the first character that is not white space, or at an invalid byte. Returns text.size()
// when only white space remains, and `from` unchanged when it is already at or past the end.
size_t skip_white_space(std::string_view text, size_t from) {
    while (from < text.size()) {
        const size_t length = white_space_at(text, from);
        if (!length) break;
        from += length;
    }
    return from;
}

std::string_view text_trim(std::string_view text) {
    // Agrees with is_white_space below 0x80: tab through carriage return, and space.
    const auto ascii_space = [](unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end) {
        const auto c = static_cast<unsigned char>(text[begin]);
        const size_t length = c < 0x80 ? (ascii_space(c) ? 1 : 0) : white_space_at(text, begin);
        if (!length) break;
        begin += length;
    }
    while (end > begin) {
        const auto c = static_cast<unsigned char>(text[end - 1]);
        if (c < 0x80) {
            if (!ascii_space(c)) break;
            --end;
            continue;
        }
        // Step back to the first byte of the last character.
        size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        // Cutting the view at `end` keeps the sequence from reaching into bytes already trimmed.
        // The character must end exactly at `end`. For example, "a" followed by E3 80 80 (U+3000)
        // steps back to start 1 and trims end to 1.
        const size_t length = white_space_at(text.substr(0, end), start);
        if (!length || start + length != end) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool utf8_valid(std::string_view bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        // Runs of ASCII, eight bytes at a time.
        while (at + 8 <= bytes.size()) {
            uint64_t block;
            // Copying avoids an unaligned load. Byte order does not matter, because the mask tests
            // every byte.
            __builtin_memcpy(&block, bytes.data() + at, 8);
            if (block & 0x8080808080808080ull) break;
            at += 8;
        }
        if (at >= bytes.size()) break;
        size_t bad = 0;
        const size_t length = sequence_at(bytes, at, bad);
        if (!length) return false;
        at += length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a first guess: a single invalid byte becomes three replacement bytes, so the output can
    // outgrow the input.
    out.reserve(bytes.size());
    size_t at = 0;
    while (at < bytes.size()) {
        size_t bad = 0;
        const size_t length = sequence_at(bytes, at, bad);
        if (length) {
            out.append(bytes.substr(at, length));
            at += length;
        } else {
            out.append(kReplacement);
            // One U+FFFD covers the whole maximal invalid subpart. For example, E2 82 41 becomes
            // U+FFFD followed by "A".
            at += bad;
        }
    }
    return out;
}

std::optional<char32_t> utf8_next(std::string_view text, size_t& offset) {
    size_t bad = 0;
    // `offset` must be below text.size(), since the lead byte is read unchecked.
    const size_t length = sequence_at(text, offset, bad);
    if (!length) {
        // Steps a single byte even when the invalid subpart is longer. E2 82 41 therefore yields
        // none twice before 'A'.
        ++offset;
        return std::nullopt;
    }
    const auto scalar = static_cast<char32_t>(decode(text, offset, length));
    offset += length;
    return scalar;
}

void utf8_append(std::string& out, char32_t scalar) {
    // Picks the one- to four-byte form by magnitude. For example, 0xE9 becomes C3 A9.
    if (scalar < 0x80) {
        out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        out += static_cast<char>(0xC0 | scalar >> 6);
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        out += static_cast<char>(0xE0 | scalar >> 12);
        out += static_cast<char>(0x80 | (scalar >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | scalar >> 18);
        out += static_cast<char>(0x80 | (scalar >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (scalar >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    }
}

size_t utf8_char_count(std::string_view text) {
    size_t count = 0;
    // Counts every byte that is not of the form 10xxxxxx. For example, C3 A9 counts as one.
    for (const char byte : text) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    return count;
}

bool char_is_alphanumeric(char32_t scalar) {
    // upper_bound finds the first range starting above `scalar`, so only the range before it can
    // contain the scalar. With ranges 30–39 and 41–5A, 0x40 lands after 30–39 and fails the `last`
    // check.
    const auto after = std::upper_bound(std::begin(kAlphanumericRanges), std::end(kAlphanumericRanges), scalar,
                                        [](char32_t value, const CodePointRange& range) { return value < range.first; });
    return after != std::begin(kAlphanumericRanges) && scalar <= std::prev(after)->last;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace tesvar::platform
