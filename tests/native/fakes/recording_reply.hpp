#pragma once
// A Reply and a Channel that remember what they were sent, for command tests.
#include <mutex>
#include <optional>
#include <vector>

#include "host/ipc.hpp"

namespace tesvar::fakes {

class RecordingReply final : public platform::Reply {
public:
    void send(Result<platform::Json> outcome) override {
        std::lock_guard lock(mutex_);
        outcomes_.push_back(std::move(outcome));
    }
    std::vector<Result<platform::Json>> outcomes() const {
        std::lock_guard lock(mutex_);
        return outcomes_;
    }
    std::optional<Result<platform::Json>> first() const {
        std::lock_guard lock(mutex_);
        if (outcomes_.empty()) return std::nullopt;
        return outcomes_.front();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Result<platform::Json>> outcomes_;
};

class RecordingChannel final : public platform::Channel {
public:
    bool send(const platform::Json& message) override {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        messages_.push_back(message);
        return true;
    }
    void close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    std::vector<platform::Json> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<platform::Json> messages_;
    bool closed_ = false;
};

}  // namespace tesvar::fakes
