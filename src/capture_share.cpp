#include "capture_share.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace tesvar::capture_share {

namespace {

uint64_t page_rounded(uint64_t bytes) { return (bytes + kHeaderBytes - 1) / kHeaderBytes * kHeaderBytes; }

// A stream's lock, taken by a reader: a buffer whose holder died, or whose mix's holder did,
// counts as failed from then on.
bool stream_usable(Stream& stream, const SharedLock& lock, bool mix_died) {
    if (!lock.held()) return false;
    if (lock.owner_died() || mix_died) stream.failed = 1;
    return !stream.failed;
}

}  // namespace

audio_pcm::FixedSampleBuffer view_of(const Stream& stream, float* samples, uint64_t capacity) {
    return {samples, static_cast<size_t>(std::min(stream.length, capacity)), static_cast<size_t>(capacity), stream.rate};
}

void keep(Stream& stream, const audio_pcm::FixedSampleBuffer& view) {
    stream.length = view.length;
    stream.rate = view.rate;
}

Layout layout_for(size_t system_capacity, size_t microphone_capacity) {
    Layout layout{};
    layout.system_offset = kHeaderBytes;
    layout.system_capacity = system_capacity;
    layout.microphone_offset = page_rounded(layout.system_offset + system_capacity * sizeof(float));
    layout.microphone_capacity = microphone_capacity;
    layout.size = page_rounded(layout.microphone_offset + microphone_capacity * sizeof(float));
    return layout;
}

namespace {

// What a lock call answered: held (also after its holder died, made usable again), or not.
void take(pthread_mutex_t& mutex, int locked, bool& held, bool& owner_died) {
    if (locked == EOWNERDEAD) {
        owner_died = true;
        pthread_mutex_consistent(&mutex);
    }
    held = locked == 0 || locked == EOWNERDEAD;
}

}  // namespace

SharedLock::SharedLock(pthread_mutex_t& mutex) : mutex_(mutex) { take(mutex_, pthread_mutex_lock(&mutex_), held_, owner_died_); }

SharedLock::SharedLock(pthread_mutex_t& mutex, std::try_to_lock_t) : mutex_(mutex) {
    take(mutex_, pthread_mutex_trylock(&mutex_), held_, owner_died_);
}

SharedLock::~SharedLock() {
    if (held_) pthread_mutex_unlock(&mutex_);
}

void init_header(Header& header) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    for (pthread_mutex_t* mutex : {&header.mutex, &header.system.mutex, &header.microphone.mutex})
        pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    std::atomic_ref(header.magic).store(kMagic, std::memory_order_release);
}

uint64_t header_magic(const Header& header) {
    return std::atomic_ref(const_cast<uint64_t&>(header.magic)).load(std::memory_order_acquire);
}

Result<size_t> drain(Header& header, const Locate& locate, std::string& chunks) {
    const SharedLock mix(header.mutex);
    if (!mix.held()) return fail(std::string(kSystemUnavailable));
    if (!header.running) return fail(std::string(kNotRunning));
    const auto samples = locate(header);
    if (!samples) return fail(std::string(kUnreachable));
    // A mix left half-drained, or changed by someone else, cannot be trusted for the next chunk.
    const bool mix_died = mix.owner_died() || header.mixer.ring_length >= audio_pcm::kChunkSamples;
    const SharedLock system_lock(header.system.mutex);
    if (!stream_usable(header.system, system_lock, mix_died)) return fail(std::string(kSystemUnavailable));
    const SharedLock microphone_lock(header.microphone.mutex);
    if (!stream_usable(header.microphone, microphone_lock, mix_died)) return fail(std::string(kMicrophoneUnavailable));
    auto system = view_of(header.system, samples->system, samples->system_capacity);
    auto microphone = view_of(header.microphone, samples->microphone, samples->microphone_capacity);
    try {
        const size_t made = audio_pcm::drain_chunks_into(system, microphone, header.microphone_present != 0, header.mixer, chunks);
        keep(header.system, system);
        keep(header.microphone, microphone);
        return made;
    } catch (...) {
        header.system.failed = 1;
        header.microphone.failed = 1;
        throw;
    }
}

}  // namespace tesvar::capture_share
