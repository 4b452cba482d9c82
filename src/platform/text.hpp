#pragma once
// Text helpers over UTF-8: strict decoding, lossy repair, trimming and character classes.
#include <optional>
#include <string>
#include <string_view>

namespace tesvar::platform {

// Decodes the scalar value at `offset` and moves past it; none (moving past one byte) when the
// bytes there are not a well-formed UTF-8 sequence (overlong forms and surrogates included).
std::optional<char32_t> utf8_next(std::string_view text, size_t& offset);

bool utf8_is_valid(std::string_view text);

// `bytes` as UTF-8 text: every invalid sequence becomes U+FFFD (one per maximal invalid part,
// as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

void utf8_append(std::string& out, char32_t scalar);

// `text` without leading and trailing Unicode white space (the White_Space property).
std::string_view text_trim(std::string_view text);

// A Unicode letter or digit: the Alphabetic property or a Number category.
bool char_is_alphanumeric(char32_t scalar);

}  // namespace tesvar::platform
