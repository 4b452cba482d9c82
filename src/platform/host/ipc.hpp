#pragma once
// Commands and channels between the page and the native half.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace tesvar::platform {

using Json = nlohmann::json;

// A streaming channel the page created and passed as an argument. Messages arrive in the
// order sent; the page releases the channel when it is closed (or when the object is dropped).
class Channel {
public:
    virtual ~Channel() = default;
    // False when the page has gone away; the message is then dropped.
    virtual bool send(const Json& message) = 0;
    virtual void close() = 0;
};

// Answers one request, exactly once; later answers are ignored.
class Reply {
public:
    virtual ~Reply() = default;
    virtual void send(Result<Json> outcome) = 0;
};

// The name of an event the host emits; built only on purpose, so that a stray text is no event.
struct EventName {
    constexpr explicit EventName(std::string_view text) : name(text) {}
    std::string_view name;
};

struct CommandRequest {
    std::string name;
    Json args = Json::object();
    std::string window_label;
    std::shared_ptr<Reply> reply;
    // Opens the channel the page referenced by this id.
    std::function<std::shared_ptr<Channel>(uint64_t id)> open_channel;
};

}  // namespace tesvar::platform
