#pragma once
// Text helpers shared by the platform parts and the modules.
#include <string>
#include <string_view>

namespace tesvar::platform {

// `bytes` as UTF-8 text: every invalid sequence becomes U+FFFD (one per maximal invalid part,
// as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

}  // namespace tesvar::platform
