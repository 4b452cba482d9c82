#pragma once
// A command request whose arguments are the input, when the input is JSON at all.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/ipc.hpp"
#include "base/json.hpp"

inline std::optional<tesvar::platform::CommandRequest> fuzz_request(const uint8_t* data, size_t size, std::string name) {
    auto args = tesvar::platform::json_parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!args) return std::nullopt;
    tesvar::platform::CommandRequest request;
    request.name = std::move(name);
    request.args = std::move(*args);
    return request;
}
