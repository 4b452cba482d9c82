#include "platform/text.hpp"

#include <algorithm>
#include <iterator>

namespace tesvar::platform {
namespace {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

constexpr CodePointRange kAlphanumericRanges[] = {
#include "platform/text_alnum_ranges.inc"
};

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length a lead byte announces and the range its second byte must fall in; 0 for a byte
// that can never start a sequence.
struct Lead {
    size_t length;
    unsigned char low;
    unsigned char high;
};

Lead lead_of(unsigned char c) {
    if (c < 0x80) return {1, 0, 0};
    if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
    if (c == 0xE0) return {3, 0xA0, 0xBF};
    if (c == 0xED) return {3, 0x80, 0x9F};  // no surrogates
    if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
    if (c == 0xF0) return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
    if (c == 0xF4) return {4, 0x80, 0x8F};  // nothing past U+10FFFF
    return {0, 0, 0};
}

// How many bytes from `offset` form a well-formed sequence (its full length), or, when
// ill-formed, the negated length of its maximal invalid part (at least one byte).
long sequence_at(std::string_view text, size_t offset) {
    const auto lead = lead_of(static_cast<unsigned char>(text[offset]));
    if (lead.length == 0) return -1;
    for (size_t k = 1; k < lead.length; ++k) {
        if (offset + k >= text.size()) return -static_cast<long>(k);
        const auto c = static_cast<unsigned char>(text[offset + k]);
        const bool fits = k == 1 ? (c >= lead.low && c <= lead.high) : is_continuation(c);
        if (!fits) return -static_cast<long>(k);
    }
    return static_cast<long>(lead.length);
}

}  // namespace

std::optional<char32_t> utf8_next(std::string_view text, size_t& offset) {
    const long length = sequence_at(text, offset);
    if (length < 0) {
        ++offset;
        return std::nullopt;
    }
    const auto c = static_cast<unsigned char>(text[offset]);
    char32_t scalar = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    for (long k = 1; k < length; ++k) scalar = scalar << 6 | (static_cast<unsigned char>(text[offset + k]) & 0x3F);
    offset += static_cast<size_t>(length);
    return scalar;
}

bool utf8_is_valid(std::string_view text) {
    for (size_t offset = 0; offset < text.size();)
        if (!utf8_next(text, offset)) return false;
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t offset = 0; offset < bytes.size();) {
        const long length = sequence_at(bytes, offset);
        if (length > 0) {
            out.append(bytes.substr(offset, static_cast<size_t>(length)));
            offset += static_cast<size_t>(length);
        } else {
            out.append("\xEF\xBF\xBD");
            offset += static_cast<size_t>(-length);
        }
    }
    return out;
}

void utf8_append(std::string& out, char32_t scalar) {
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

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view text_trim(std::string_view text) {
    size_t begin = 0;
    for (size_t offset = 0; offset < text.size(); begin = offset) {
        const auto scalar = utf8_next(text, offset);
        if (!scalar || !is_white_space(*scalar)) break;
    }
    size_t end = begin;
    for (size_t offset = begin; offset < text.size();) {
        const auto scalar = utf8_next(text, offset);
        if (!scalar || !is_white_space(*scalar)) end = offset;
    }
    return text.substr(begin, end - begin);
}

bool char_is_alphanumeric(char32_t scalar) {
    const auto after = std::upper_bound(std::begin(kAlphanumericRanges), std::end(kAlphanumericRanges), scalar,
                                        [](char32_t value, const CodePointRange& range) { return value < range.first; });
    return after != std::begin(kAlphanumericRanges) && scalar <= std::prev(after)->last;
}

}  // namespace tesvar::platform
