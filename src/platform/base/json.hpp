#pragma once
// JSON text in and out with the program's limits.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace tesvar::platform {

using Json = nlohmann::json;

inline constexpr size_t kJsonNestingLimit = 128;

// Parses one JSON value; deeper nesting than `nesting_limit` is an error, as is trailing text.
Result<Json> json_parse(std::string_view text, size_t nesting_limit = kJsonNestingLimit);

// Compact JSON; invalid UTF-8 inside texts is written as U+FFFD instead of failing.
std::string json_serialize(const Json& value);

}  // namespace tesvar::platform
