#pragma once
// Decoding a command's named arguments from the request's JSON object, with the dispatcher's
// error texts. A reader turns one JSON value into a C++ value or the JSON reader's reason; the
// program's commands get theirs generated from the contract (command_contract.hpp), built from
// the pieces below.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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
// ... and for a record given as a list of another length than its fields:
// "invalid length {found}, expected struct {record} with {fields} elements".
std::string record_length_text(size_t found, std::string_view record, size_t fields);
std::string_view json_type_name(const Json& value);

// What a reader reads.
template <class Read>
using ReadValue = typename std::invoke_result_t<Read, const Json&>::value_type;

// The scalar kinds, and a JSON value as it came.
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

// A list, each item read by `read`.
template <class Read>
Result<std::vector<ReadValue<Read>>> read_list(const Json& value, Read read) {
    if (!value.is_array()) return fail(type_error_text(value, "a sequence"));
    std::vector<ReadValue<Read>> items;
    items.reserve(value.size());
    for (const auto& item : value) {
        auto decoded = read(item);
        if (!decoded) return fail(decoded.error());
        items.push_back(std::move(*decoded));
    }
    return items;
}
template <class T>
struct ArgDecoder<std::vector<T>> {
    static Result<std::vector<T>> decode(const Json& value) { return read_list(value, &ArgDecoder<T>::decode); }
};

// An object of any keys, each value read by `read`.
template <class Read>
Result<std::map<std::string, ReadValue<Read>>> read_map(const Json& value, Read read) {
    if (!value.is_object()) return fail(type_error_text(value, "a map"));
    std::map<std::string, ReadValue<Read>> entries;
    for (const auto& [key, item] : value.items()) {
        auto decoded = read(item);
        if (!decoded) return fail(decoded.error());
        entries.emplace(key, std::move(*decoded));
    }
    return entries;
}

// Null is none; anything else is read by `read`.
template <class Read>
Result<std::optional<ReadValue<Read>>> read_nullable(const Json& value, Read read) {
    if (value.is_null()) return std::optional<ReadValue<Read>>{};
    auto decoded = read(value);
    if (!decoded) return fail(decoded.error());
    return std::optional<ReadValue<Read>>(std::move(*decoded));
}

// A value that is there (a record's list form holds every field), read by `read`.
template <class Read>
Result<std::optional<ReadValue<Read>>> read_present(const Json& value, Read read) {
    auto decoded = read(value);
    if (!decoded) return fail(decoded.error());
    return std::optional<ReadValue<Read>>(std::move(*decoded));
}

// A field of a record object: its absence reads "missing field `{field}`".
template <class Read>
Result<ReadValue<Read>> record_field(const Json& object, std::string_view field, Read read) {
    const auto it = object.find(field);
    if (it == object.end()) return fail(fmt::format("missing field `{}`", field));
    return read(*it);
}

// A field that may be absent (none then), and when `null_is_none`, null.
template <class Read>
Result<std::optional<ReadValue<Read>>> record_field_optional(const Json& object, std::string_view field, Read read,
                                                             bool null_is_none) {
    const auto it = object.find(field);
    if (it == object.end()) return std::optional<ReadValue<Read>>{};
    return null_is_none ? read_nullable(*it, read) : read_present(*it, read);
}

// A required argument, read by `read`.
template <class Read>
Result<ReadValue<Read>> command_arg(const CommandRequest& request, std::string_view key, Read read) {
    const auto it = request.args.is_object() ? request.args.find(key) : request.args.end();
    if (!request.args.is_object() || it == request.args.end())
        return fail(invalid_args_text(key, request.name, missing_key_text(request.name, key)));
    auto decoded = read(*it);
    if (!decoded) return fail(invalid_args_text(key, request.name, decoded.error()));
    return decoded;
}

// An argument that may be absent, and when `null_is_none`, null: none then (also when the
// request carries no object of arguments at all).
template <class Read>
Result<std::optional<ReadValue<Read>>> command_arg_optional(const CommandRequest& request, std::string_view key, Read read,
                                                            bool null_is_none) {
    if (!request.args.is_object()) return std::optional<ReadValue<Read>>{};
    const auto it = request.args.find(key);
    if (it == request.args.end()) return std::optional<ReadValue<Read>>{};
    auto decoded = null_is_none ? read_nullable(*it, read) : read_present(*it, read);
    if (!decoded) return fail(invalid_args_text(key, request.name, decoded.error()));
    return decoded;
}

// The same for the scalar kinds by their type: a required argument, and one typed "T or null,
// may be absent".
template <class T>
Result<T> command_arg(const CommandRequest& request, std::string_view key) {
    return command_arg(request, key, &ArgDecoder<T>::decode);
}
template <class T>
Result<std::optional<T>> command_arg_optional(const CommandRequest& request, std::string_view key) {
    return command_arg_optional(request, key, &ArgDecoder<T>::decode, true);
}

// A streaming channel argument (the page passes a channel reference).
Result<std::shared_ptr<Channel>> command_channel(const CommandRequest& request, std::string_view key);

}  // namespace tesvar::platform
