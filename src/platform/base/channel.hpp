#pragma once
// Bounded channels between threads: sending blocks while the channel is full and fails when
// the receiving end is gone; receiving blocks until a value arrives and fails once every
// sending end is gone and nothing is left.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tesvar::platform {

namespace detail {

template <class T>
struct ChannelCore {
    explicit ChannelCore(size_t bound) : capacity(bound ? bound : 1) {}

    std::mutex mutex;
    std::condition_variable readable;
    std::condition_variable writable;
    std::deque<T> values;
    size_t capacity;
    size_t senders = 1;
    bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    Sender(const Sender& other) : core_(other.core_) {
        if (core_) {
            std::lock_guard lock(core_->mutex);
            ++core_->senders;
        }
    }
    Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(core_, other.core_);
        return *this;
    }
    ~Sender() { release(); }

    // The value comes back undelivered when the receiving end is gone.
    std::expected<void, T> send(T value) {
        if (!core_) return std::unexpected<T>(std::move(value));
        std::unique_lock lock(core_->mutex);
        core_->writable.wait(lock, [&] { return !core_->receiver_alive || core_->values.size() < core_->capacity; });
        if (!core_->receiver_alive) return std::unexpected<T>(std::move(value));
        core_->values.push_back(std::move(value));
        core_->readable.notify_one();
        return {};
    }

private:
    // The core may go with this end (the receiver has gone already): it is let go only after
    // its lock has been released.
    void release() {
        const auto core = std::move(core_);
        if (!core) return;
        std::lock_guard lock(core->mutex);
        if (--core->senders == 0) core->readable.notify_all();
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        if (!core_) return;
        std::deque<T> undelivered;  // dropped outside the lock: a value may own another channel's end
        std::lock_guard lock(core_->mutex);
        core_->receiver_alive = false;
        undelivered.swap(core_->values);
        core_->writable.notify_all();
    }

    // None once every sending end is gone and the channel is empty.
    std::optional<T> recv() {
        std::unique_lock lock(core_->mutex);
        core_->readable.wait(lock, [&] { return !core_->values.empty() || core_->senders == 0; });
        if (core_->values.empty()) return std::nullopt;
        T value = std::move(core_->values.front());
        core_->values.pop_front();
        core_->writable.notify_one();
        return value;
    }

private:
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel_new(size_t capacity) {
    auto core = std::make_shared<detail::ChannelCore<T>>(capacity);
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace tesvar::platform
