#pragma once
// Errors as values: every fallible operation answers a value or one error text.
#include <expected>
#include <string>

namespace tesvar {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace tesvar
