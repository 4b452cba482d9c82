#include "platform/text.hpp"

#include <cstdint>

namespace tesvar::platform {

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the character that starts at `at`; `length` receives its byte count (1 for a stray byte).
char32_t decode_at(std::string_view text, size_t at, size_t& length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t count = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (count <= 1 || at + count > text.size()) {
        length = 1;
        return count == 1 ? lead : 0xFFFD;
    }
    char32_t value = lead & (0x7F >> count);
    for (size_t i = 1; i < count; ++i) value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    length = count;
    return value;
}

// The start of the character that ends just before `end`.
size_t start_before(std::string_view text, size_t end) {
    size_t at = end - 1;
    while (at > 0 && end - at < 4 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

}  // namespace

std::string_view text_trim(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t length = 0;
        if (!is_white_space(decode_at(text, begin, length))) break;
        begin += length;
    }
    size_t end = text.size();
    while (end > begin) {
        const size_t at = start_before(text, end);
        size_t length = 0;
        if (at < begin || !is_white_space(decode_at(text, at, length)) || at + length != end) break;
        end = at;
    }
    return text.substr(begin, end - begin);
}

}  // namespace tesvar::platform
