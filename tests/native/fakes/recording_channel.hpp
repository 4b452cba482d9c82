#pragma once
// A streaming channel that keeps every message it was sent. With `gone` it answers as a page
// that went away does (the message is still kept); once closed it takes no more, as the real one.
#include <atomic>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/ipc.hpp"

namespace tesvar::fakes {

class RecordingChannel final : public platform::Channel {
public:
    bool send(const nlohmann::json& message) override {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        messages_.push_back(message);
        return !gone;
    }
    void close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    std::vector<nlohmann::json> received() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    std::atomic<bool> gone{false};

private:
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> messages_;
    bool closed_ = false;
};

}  // namespace tesvar::fakes
