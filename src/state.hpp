#pragma once
// The native shared state: one AppState per run, each slot guarded on its own,
// plus the few process-wide values beside it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.hpp"
#include "base/result.hpp"

namespace tesvar {

inline constexpr std::string_view kNotAuthenticated = "Not authenticated. Please sign in to use AI features.";

// A value behind a mutex of its own; every access is one copy or one replacement.
template <class T>
class Guarded {
public:
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    T take() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, T{});
    }
    // Runs `change` with the lock held; `change` must not fail halfway.
    template <class F>
    auto with(F&& change) {
        std::lock_guard lock(mutex_);
        return change(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

// Shared between the answer registry and the one task answering.
using platform::CancelSignal;
using CancelHandle = std::shared_ptr<CancelSignal>;

struct AppState {
    Guarded<std::optional<std::string>> bearer_token;      // never empty when present
    Guarded<std::optional<std::string>> user_context;      // trimmed, at most 4,000 characters
    Guarded<std::vector<std::string>> screenshot_queue;    // file paths, oldest first, at most 5
    Guarded<std::map<std::string, CancelHandle>> active_answers;
    std::atomic<uint64_t> content_size_requests{0};
    std::atomic<bool> click_through{false};
    std::atomic<bool> screenshot_analysis_in_flight{false};

    // The bearer token, or the "not authenticated" error text.
    Result<std::string> require_auth_token() const;
};

// Process-wide values beside AppState.
std::atomic<bool>& capture_running_flag();
std::atomic<bool>& update_running_flag();
std::mutex& shortcut_settings_lock();

// The first `count` Unicode scalar values of UTF-8 `text`; a character is never split.
std::string take_chars(std::string_view text, size_t count);

}  // namespace tesvar
