/*
 * Checks, locks and drains the shared capture memory. Each stream field is read once and checked
 * against the reading process's own room before it becomes a buffer view. The mix state is copied
 * out and checked the same way. SharedLock wraps the robust process-shared mutexes with a
 * monotonic deadline. drain takes the mix lock, then the system lock, then the microphone lock,
 * and mixes. It writes the mix state and both buffers' lengths back only when mixing succeeded.
 */
#include "capture_share.hpp"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace tesvar::capture_share {

namespace {

// Rounds up to a whole multiple of kHeaderBytes: with B for kHeaderBytes, 1 gives B, B gives B and
// B + 1 gives 2B.
uint64_t page_rounded(uint64_t bytes) { return (bytes + kHeaderBytes - 1) / kHeaderBytes * kHeaderBytes; }

// A stream's buffer as a reader takes it under its lock: a buffer whose holder died, or whose
// mix's holder did, or whose fields no capture can have written, counts as failed from then on.
std::optional<audio_pcm::FixedSampleBuffer> usable(Stream& stream, const Room& room, const SharedLock& lock, bool mix_broken) {
    // A lock that did not come is not a failure: the stream is left unmarked and may be read next
    // time.
    if (!lock.held()) return std::nullopt;
    // A dead holder or a broken mix rejects the view without checking the fields, and the failed
    // flag then keeps it rejected.
    auto view = mix_broken || lock.owner_died() ? std::nullopt : sane_view(stream, room);
    // Written while the stream's lock is held; sane_view rejects the stream from then on.
    if (!view) stream.failed = 1;
    return view;
}

// What a lock call answered: held (also after its holder died, made usable again), or not.
void take(pthread_mutex_t& mutex, int locked, bool& held, bool& owner_died) {
    // EOWNERDEAD means the lock was acquired from a holder that died; without
    // pthread_mutex_consistent, unlocking would leave the mutex unrecoverable for every later
    // caller.
    if (locked == EOWNERDEAD) {
        owner_died = true;
        pthread_mutex_consistent(&mutex);
    }
    held = locked == 0 || locked == EOWNERDEAD;
}

timespec monotonic_after(std::chrono::milliseconds wait) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The sum may pass a whole second: 50 ms added to a tv_nsec of 980,000,000 gives
    // 1,030,000,000, so one second is carried and 30,000,000 remain.
    const auto nanoseconds = std::chrono::nanoseconds(wait).count() + now.tv_nsec;
    return {now.tv_sec + static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
}

}  // namespace

std::optional<audio_pcm::FixedSampleBuffer> sane_view(const Stream& stream, const Room& room) {
    const uint32_t failed = read_once(stream.failed);
    const double rate = read_once(stream.rate);
    const uint64_t length = read_once(stream.length);
    // The room checked is this process's own capacity, never a value taken from the header.
    if (failed || length > room.capacity) return std::nullopt;
    if (rate != 0 && !audio_pcm::is_source_rate(rate)) return std::nullopt;
    // A rate other than the one this process expects is accepted only as kFallbackRate, which a
    // buffer holds before its first delivery.
    if (rate != 0 && room.rate != 0 && rate != room.rate && rate != audio_pcm::kFallbackRate) return std::nullopt;
    if (length > room_for(rate)) return std::nullopt;
    return audio_pcm::FixedSampleBuffer{room.samples, static_cast<size_t>(length), static_cast<size_t>(room.capacity), rate};
}

std::optional<audio_pcm::MixerState> sane_mixer(const audio_pcm::MixerState& mixer) {
    audio_pcm::MixerState copy;
    // A private copy: the checks below and the mix afterwards see the same bytes, whoever writes
    // the shared state meanwhile.
    std::memcpy(&copy, &mixer, sizeof copy);
    if (copy.ring_length >= audio_pcm::kChunkSamples || copy.position >= audio_pcm::kTrimPositions + audio_pcm::kHistoryPositions)
        return std::nullopt;
    return copy;
}

void keep(Stream& stream, const audio_pcm::FixedSampleBuffer& view) {
    stream.length = view.length;
    stream.rate = view.rate;
}

uint64_t room_for(double rate) {
    // A rate of 0, or any rate below kFallbackRate, sizes the room as at kFallbackRate, and the
    // product saturates instead of wrapping.
    return audio_pcm::saturating_u64(audio_pcm::kBufferSeconds * std::max(rate, audio_pcm::kFallbackRate)) + 2;
}

uint64_t largest_size() {
    const auto room = static_cast<size_t>(room_for(audio_pcm::kHighestRate));
    return layout_for(room, room).size;
}

Layout layout_for(size_t system_capacity, size_t microphone_capacity) {
    Layout layout{};
    layout.system_offset = kHeaderBytes;
    layout.system_capacity = system_capacity;
    // The microphone buffer starts on the first page boundary after the system buffer's floats;
    // with a system capacity of 0 it starts right at kHeaderBytes.
    layout.microphone_offset = page_rounded(layout.system_offset + system_capacity * sizeof(float));
    layout.microphone_capacity = microphone_capacity;
    layout.size = page_rounded(layout.microphone_offset + microphone_capacity * sizeof(float));
    return layout;
}

SharedLock::SharedLock(pthread_mutex_t& mutex, std::chrono::milliseconds wait) : mutex_(mutex) {
    const timespec deadline = monotonic_after(wait);
    take(mutex_, pthread_mutex_clocklock(&mutex_, CLOCK_MONOTONIC, &deadline), held_, owner_died_);
}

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
    // Stored last with release, so a reader whose acquire load in header_magic sees kMagic also
    // sees the initialised mutexes.
    std::atomic_ref(header.magic).store(kMagic, std::memory_order_release);
}

uint64_t header_magic(const Header& header) {
    // atomic_ref needs a non-const object, hence the cast; the load itself writes nothing.
    return std::atomic_ref(const_cast<uint64_t&>(header.magic)).load(std::memory_order_acquire);
}

Result<size_t> drain(Header& header, const Locate& locate, std::string& chunks) {
    const SharedLock mix(header.mutex);
    // A mix lock that does not come is answered as the system buffer being unavailable.
    if (!mix.held()) return fail(std::string(kSystemUnavailable));
    const auto reached = locate(header);
    if (!reached) return fail(reached.error());
    // A mix left half-drained, or changed by someone else, cannot be trusted for the next chunk.
    auto mixer = mix.owner_died() ? std::nullopt : sane_mixer(header.mixer);
    const SharedLock system_lock(header.system.mutex);
    // A mix that failed its check makes usable mark the streams failed, so a broken mix fails both
    // buffers for good.
    auto system = usable(header.system, reached->system, system_lock, !mixer);
    if (!system) return fail(std::string(kSystemUnavailable));
    const SharedLock microphone_lock(header.microphone.mutex);
    auto microphone = usable(header.microphone, reached->microphone, microphone_lock, !mixer);
    if (!microphone) return fail(std::string(kMicrophoneUnavailable));
    try {
        // Works on the checked copies; the shared header is written only after this returns.
        const size_t made = audio_pcm::drain_chunks_into(*system, *microphone, reached->microphone_present, *mixer, chunks);
        std::memcpy(&header.mixer, &*mixer, sizeof header.mixer);
        keep(header.system, *system);
        keep(header.microphone, *microphone);
        return made;
    } catch (...) {
        // On a throw both streams are marked failed while their locks are still held, and the mix
        // state and lengths stay unwritten.
        header.system.failed = 1;
        header.microphone.failed = 1;
        throw;
    }
}

}  // namespace tesvar::capture_share
