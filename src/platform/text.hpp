#pragma once
// UTF-8 text helpers: Unicode white space, lossy decoding.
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

// ASCII letters lower-cased, everything else unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace tesvar::platform
