#pragma once
// The running capture's two sample buffers and its mix, in memory the program shares with its web
// processes (base/page_memory.hpp): the capture's data callbacks append to the buffers, and a read,
// by the program's command or by the page extension inside the web process, mixes and drains them
// under the same locks, so there is one capture with one mix whoever reads. The locks are robust
// and process-shared: one whose holder died is taken over, and what it guarded counts as failed.
// Anyone who can write the memory can write anything into it, or hold a lock for good: no one
// waits for a lock longer than kLockWait, and every value read from it is checked before it
// sizes or paces anything (what fails the check counts as failed, like a holder that died).
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "audio_pcm.hpp"
#include "base/page_memory.hpp"
#include "base/result.hpp"

namespace tesvar::capture_share {

inline constexpr std::string_view kNotRunning = "No audio capture is running.";
inline constexpr std::string_view kSystemUnavailable = "Windows system-audio buffer is unavailable.";
inline constexpr std::string_view kMicrophoneUnavailable = "Windows microphone buffer is unavailable.";
// Answered when a reader cannot reach the samples where the header says they are.
inline constexpr std::string_view kUnreachable = "the shared capture memory cannot be reached";
// Why a capture cannot begin while someone keeps a lock of the memory.
inline constexpr std::string_view kHeld = "the shared capture memory is held by another process";

inline constexpr uint64_t kMagic = 0x5445'5356'4152'0001;  // changes with the layout below
inline constexpr size_t kHeaderBytes = platform::kPageMemoryFirstBytes;  // the samples start on the next page
// Far longer than any holder needs (a drain of seconds of backlog takes milliseconds), and short
// enough that nobody who waits this long stalls for anyone to see.
inline constexpr std::chrono::milliseconds kLockWait{50};

// One source's buffer: `length` samples at `rate` Hz are held at the header's offset for it.
struct Stream {
    pthread_mutex_t mutex;
    uint32_t failed;  // its holder failed while holding it: never appended to or read again
    double rate;
    uint64_t length;
};

struct Header {
    uint64_t magic;        // 0 until the first capture set the header up
    pthread_mutex_t mutex;  // the mix's; a reader takes it before either stream's
    uint32_t running;
    uint32_t microphone_present;
    uint64_t size;  // bytes of the file the running capture uses
    uint64_t system_offset, system_capacity, microphone_offset, microphone_capacity;  // bytes, floats
    audio_pcm::MixerState mixer;
    Stream system, microphone;
};
static_assert(sizeof(Header) <= kHeaderBytes);
static_assert(std::is_trivially_copyable_v<audio_pcm::MixerState>);

// Where a capture's buffers go for their room in samples (a microphone of none is not captured).
struct Layout {
    uint64_t size, system_offset, system_capacity, microphone_offset, microphone_capacity;
};
Layout layout_for(size_t system_capacity, size_t microphone_capacity);
// The room, in samples, of a buffer whose stream runs at `rate`: kBufferSeconds at that rate, or at
// kFallbackRate (the rate a buffer holds before its stream's first delivery) if that is more.
uint64_t room_for(double rate);
// The largest file any capture uses: both buffers at the highest rate a source runs at.
uint64_t largest_size();

// One buffer as one process maps it: its samples, its room in samples as that process knows it
// (the program never takes the room from the shared header, which a web process can write), and
// the rate its stream delivers at where that process knows it (0: any rate a source runs at).
struct Room {
    float* samples = nullptr;
    uint64_t capacity = 0;
    double rate = 0;
};

// The running capture as one process reaches it.
struct Samples {
    Room system, microphone;
    bool microphone_present = false;
};

// A stream's fields, each read once (anyone may change them at any time), as a buffer over
// `room`, when they describe one a capture can have left: not failed, a rate of 0 (nothing
// delivered yet), kFallbackRate or the stream's own where known, else one a source runs at, and
// no more samples than the room or than any capture at that rate holds. The caller holds the
// stream's lock.
std::optional<audio_pcm::FixedSampleBuffer> sane_view(const Stream& stream, const Room& room);
// The same of a mix: fewer than a chunk's samples in its ring, and its position trimmed.
std::optional<audio_pcm::MixerState> sane_mixer(const audio_pcm::MixerState& mixer);

// A robust lock of the shared memory. `owner_died`: its last holder ended while holding it; the
// lock is usable again, but what it guarded may be half-changed.
class SharedLock {
public:
    // Waits at most `wait` for it; held() tells whether it came.
    explicit SharedLock(pthread_mutex_t& mutex, std::chrono::milliseconds wait = kLockWait);
    // Takes it only when no one holds it.
    SharedLock(pthread_mutex_t& mutex, std::try_to_lock_t);
    ~SharedLock();
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;
    bool held() const { return held_; }
    bool owner_died() const { return owner_died_; }

private:
    pthread_mutex_t& mutex_;
    bool held_ = false;
    bool owner_died_ = false;
};

// A buffer's length and rate kept back in its stream once it changed; the caller holds its lock.
void keep(Stream& stream, const audio_pcm::FixedSampleBuffer& view);

// A field of the shared memory read once: a value checked is the value then used, whoever changes
// the memory meanwhile.
template <class T>
T read_once(const T& field) {
    return std::atomic_ref(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

// Sets up a header's locks (process-shared, robust) and marks it set up, last.
void init_header(Header& header);
// The header's magic, read as the reader's acquire of everything set up before it.
uint64_t header_magic(const Header& header);

// Mixes and drains the running capture, appending each chunk's text to `chunks` (no separator)
// and answering how many; otherwise one of the texts above. `locate` answers, under the mix's
// lock, where this process sees the running capture (or kNotRunning, or kUnreachable). A lock
// that does not come within kLockWait answers that its buffer is unavailable, this time. Throws
// only what the mix throws, after which both buffers count as failed.
using Locate = std::function<Result<Samples>(const Header&)>;
Result<size_t> drain(Header& header, const Locate& locate, std::string& chunks);

}  // namespace tesvar::capture_share
