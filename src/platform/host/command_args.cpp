/*
 * Provides the error texts and scalar decoders that command argument readers build on, and
 * `command_channel`, which turns a page's channel reference into a live channel. Decoders check
 * the JSON type and return the type-error wording, and callers wrap it with the key and command
 * name.
 */
#include "host/command_args.hpp"

#include <charconv>

namespace tesvar::platform {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string record_length_text(size_t found, std::string_view record, size_t fields) {
    return fmt::format("invalid length {}, expected struct {} with {} elements", found, record, fields);
}

// All three number kinds read as "number", arrays as "sequence" and objects as "map". Any other
// kind reads as "value".
std::string_view json_type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::string: return "string";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "number";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

std::string type_error_text(const Json& found, std::string_view wanted) {
    return fmt::format("invalid type: {}, expected {}", json_type_name(found), wanted);
}

Result<std::string> ArgDecoder<std::string>::decode(const Json& value) {
    if (!value.is_string()) return fail(type_error_text(value, "a string"));
    return value.get<std::string>();
}

Result<double> ArgDecoder<double>::decode(const Json& value) {
    // Integers are accepted and converted, so 3 reads as 3.0.
    if (!value.is_number()) return fail(type_error_text(value, "f64"));
    return value.get<double>();
}

Result<bool> ArgDecoder<bool>::decode(const Json& value) {
    if (!value.is_boolean()) return fail(type_error_text(value, "a boolean"));
    return value.get<bool>();
}

namespace {
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
}

// The reference must be "__CHANNEL__:" followed only by decimal digits that fit in 64 bits.
// "__CHANNEL__:12" opens channel 12, while "__CHANNEL__:", "__CHANNEL__:12x" and "__CHANNEL__:-1"
// fail, as does any request without `open_channel`.
Result<std::shared_ptr<Channel>> command_channel(const CommandRequest& request, std::string_view key) {
    auto reference = command_arg<std::string>(request, key);
    if (!reference) return fail(reference.error());
    const std::string_view text = *reference;
    uint64_t id = 0;
    // Clamping keeps substr from throwing on text shorter than the prefix. The prefix itself is
    // checked in the condition below.
    const auto digits = text.substr(std::min(text.size(), kChannelPrefix.size()));
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (!text.starts_with(kChannelPrefix) || digits.empty() || parsed.ec != std::errc{} ||
        parsed.ptr != digits.data() + digits.size() || !request.open_channel)
        return fail(invalid_args_text(key, request.name, "invalid channel reference"));
    return request.open_channel(id);
}

}  // namespace tesvar::platform
