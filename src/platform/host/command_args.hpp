#pragma once
// Decoding a command's named arguments from the request's JSON object, with the
// dispatcher's error texts.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/ipc.hpp"
#include "base/result.hpp"

namespace tesvar::platform {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
// "command {command} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);
// The JSON reader's wording for a value of the wrong type: "invalid type: {found}, expected {wanted}".
std::string type_error_text(const Json& found, std::string_view wanted);
std::string_view json_type_name(const Json& value);

// A record read from JSON: answers the value or the reason it cannot be read.
template <class T>
struct ArgDecoder;

template <>
struct ArgDecoder<std::string> {
    static Result<std::string> decode(const Json& value);
};
template <>
struct ArgDecoder<double> {
    static Result<double> decode(const Json& value);
};
template <>
struct ArgDecoder<bool> {
    static Result<bool> decode(const Json& value);
};
template <>
struct ArgDecoder<Json> {
    static Result<Json> decode(const Json& value) { return value; }
};
template <class T>
struct ArgDecoder<std::vector<T>> {
    static Result<std::vector<T>> decode(const Json& value) {
        if (!value.is_array()) return fail(type_error_text(value, "a sequence"));
        std::vector<T> items;
        items.reserve(value.size());
        for (const auto& item : value) {
            auto decoded = ArgDecoder<T>::decode(item);
            if (!decoded) return fail(decoded.error());
            items.push_back(std::move(*decoded));
        }
        return items;
    }
};

// A required argument.
template <class T>
Result<T> command_arg(const CommandRequest& request, std::string_view key) {
    const auto it = request.args.is_object() ? request.args.find(key) : request.args.end();
    if (!request.args.is_object() || it == request.args.end())
        return fail(invalid_args_text(key, request.name, missing_key_text(request.name, key)));
    auto decoded = ArgDecoder<T>::decode(*it);
    if (!decoded) return fail(invalid_args_text(key, request.name, decoded.error()));
    return decoded;
}

// An argument typed "T or null, may be absent": none when absent or null.
template <class T>
Result<std::optional<T>> command_arg_optional(const CommandRequest& request, std::string_view key) {
    if (!request.args.is_object()) return std::optional<T>{};
    const auto it = request.args.find(key);
    if (it == request.args.end() || it->is_null()) return std::optional<T>{};
    auto decoded = ArgDecoder<T>::decode(*it);
    if (!decoded) return fail(invalid_args_text(key, request.name, decoded.error()));
    return std::optional<T>(std::move(*decoded));
}

// A streaming channel argument (the page passes a channel reference).
Result<std::shared_ptr<Channel>> command_channel(const CommandRequest& request, std::string_view key);

// A named argument and the type it decodes into, as the layer above declares them: a body that
// reads an argument through its key cannot misspell the name or decode another type.
template <class T>
struct ArgKey {
    std::string_view name;
};
struct ChannelKey {
    std::string_view name;
};

template <class T>
Result<T> command_arg(const CommandRequest& request, ArgKey<T> key) {
    return command_arg<T>(request, key.name);
}
template <class T>
Result<std::optional<T>> command_arg(const CommandRequest& request, ArgKey<std::optional<T>> key) {
    return command_arg_optional<T>(request, key.name);
}
inline Result<std::shared_ptr<Channel>> command_arg(const CommandRequest& request, ChannelKey key) {
    return command_channel(request, key.name);
}
// The argument's JSON as sent, for a body that reads it leniently itself.
template <class T>
Result<Json> command_arg_json(const CommandRequest& request, ArgKey<T> key) {
    return command_arg<Json>(request, key.name);
}

// Reads a record field: the reason texts match the other decoders ("missing field `x`").
template <class T>
Result<T> record_field(const Json& object, std::string_view field) {
    const auto it = object.find(field);
    if (it == object.end()) return fail(fmt::format("missing field `{}`", field));
    return ArgDecoder<T>::decode(*it);
}

}  // namespace tesvar::platform
