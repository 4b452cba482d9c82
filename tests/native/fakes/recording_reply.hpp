/*
 * Stores every outcome sent to it in arrival order under a mutex, so a test can read all of them,
 * or just the first, from any thread.
 */
#pragma once
// A Reply that remembers what it was sent, for command tests.
#include <mutex>
#include <optional>
#include <vector>

#include "fakes/recording_channel.hpp"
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
        // Empty before any send; later sends never change the first outcome.
        if (outcomes_.empty()) return std::nullopt;
        return outcomes_.front();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Result<platform::Json>> outcomes_;
};

}  // namespace tesvar::fakes
