#pragma once
// JSON text in and out with the program's limits.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace tesvar::platform {

using Json = nlohmann::json;

inline constexpr size_t kJsonNestingLimit = 128;

// The one reader of JSON that comes from the page or from disk: deeper nesting than
// `nesting_limit` is an error, as is trailing text; an escaped lone surrogate (half of a
// JavaScript character pair) reads as U+FFFD.
Result<Json> json_parse(std::string_view text, size_t nesting_limit = kJsonNestingLimit);

// What a page request that cannot be read still says of itself: its top-level `id` and `key`.
struct JsonMessageHead {
    uint64_t id = 0;
    std::string key;
};
// None without a readable id. Reads any depth without recursing.
std::optional<JsonMessageHead> json_message_head(std::string_view text);

// Compact JSON; invalid UTF-8 inside texts is written as U+FFFD instead of failing.
std::string json_serialize(const Json& value);

}  // namespace tesvar::platform
