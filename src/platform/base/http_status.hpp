#pragma once
// Status codes in words: the standard reason phrases.
#include <string>
#include <string_view>

namespace tesvar::platform {

// "Bad Request" for 400; empty for a code without a standard phrase.
std::string_view http_reason_phrase(long status);
// "400 Bad Request"; "599 <unknown status code>" for a code without a phrase.
std::string http_status_text(long status);

}  // namespace tesvar::platform
