#pragma once
// UTF-8 text helpers: Unicode white space, lossy decoding, characters and their classes.
#include <optional>
#include <string>
#include <string_view>

namespace tesvar::platform {

// Without Unicode white space (the White_Space property) at both ends.
std::string_view text_trim(std::string_view text);

// The offset of the first character at or after `from` that is not Unicode white space.
size_t skip_white_space(std::string_view text, size_t from);

bool utf8_valid(std::string_view bytes);

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD (maximal subparts).
std::string utf8_lossy(std::string_view bytes);

// Decodes the character at `offset` and moves past it; none (moving past one byte) when the
// bytes there are not a well-formed sequence (overlong forms and surrogates included).
std::optional<char32_t> utf8_next(std::string_view text, size_t& offset);

void utf8_append(std::string& out, char32_t scalar);

// Unicode scalar values, not bytes; a stray continuation byte counts for none.
size_t utf8_char_count(std::string_view text);

// A Unicode letter or digit: the Alphabetic property or a Number category.
bool char_is_alphanumeric(char32_t scalar);

// ASCII letters lower-cased, everything else unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace tesvar::platform
