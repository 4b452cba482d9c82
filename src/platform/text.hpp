#pragma once
// Text helpers over UTF-8.
#include <string_view>

namespace tesvar::platform {

// `text` without leading and trailing Unicode white space (the White_Space property).
std::string_view text_trim(std::string_view text);

}  // namespace tesvar::platform
