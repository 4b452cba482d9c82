#pragma once
// A streaming channel that keeps every message it was sent; `gone` makes it answer as a page
// that went away does (the message is still kept).
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/ipc.hpp"

namespace tesvar::fakes {

class RecordingChannel final : public platform::Channel {
public:
    bool send(const nlohmann::json& message) override {
        std::lock_guard lock(mutex);
        messages.push_back(message);
        return !gone;
    }
    void close() override {}
    std::vector<nlohmann::json> received() {
        std::lock_guard lock(mutex);
        return messages;
    }

    std::mutex mutex;
    std::vector<nlohmann::json> messages;
    bool gone = false;
};

}  // namespace tesvar::fakes
