#pragma once
// The running capture's two sample buffers and its mix, in memory the program shares with its web
// processes (base/page_memory.hpp): the capture's data callbacks append to the buffers, and a read,
// by the program's command or by the page extension inside the web process, mixes and drains them
// under the same locks, so there is one capture with one mix whoever reads. The locks are robust
// and process-shared: one whose holder died is taken over, and what it guarded counts as failed.
#include <pthread.h>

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

inline constexpr uint64_t kMagic = 0x5445'5356'4152'0001;  // changes with the layout below
inline constexpr size_t kHeaderBytes = platform::kPageMemoryFirstBytes;  // the samples start on the next page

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

// The buffers' samples as one process maps them, with their room as that process knows it
// (the program never takes the room from the shared header, which a web process can write).
struct Samples {
    float* system;
    uint64_t system_capacity;
    float* microphone;
    uint64_t microphone_capacity;
};

// A robust lock of the shared memory. `owner_died`: its last holder ended while holding it; the
// lock is usable again, but what it guarded may be half-changed.
class SharedLock {
public:
    explicit SharedLock(pthread_mutex_t& mutex);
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

// A stream's samples as a buffer over this process's room (its length clamped to that room), and
// the buffer's length and rate kept back in the stream once it changed; the caller holds its lock.
audio_pcm::FixedSampleBuffer view_of(const Stream& stream, float* samples, uint64_t capacity);
void keep(Stream& stream, const audio_pcm::FixedSampleBuffer& view);

// Sets up a header's locks (process-shared, robust) and marks it set up, last.
void init_header(Header& header);
// The header's magic, read as the reader's acquire of everything set up before it.
uint64_t header_magic(const Header& header);

// Mixes and drains the running capture, appending each chunk's text to `chunks` (no separator)
// and answering how many; otherwise one of the texts above. `locate` answers where this process
// sees the running capture's samples, under the mix's lock (none: kUnreachable). Throws only what
// the mix throws, after which both buffers count as failed.
using Locate = std::function<std::optional<Samples>(const Header&)>;
Result<size_t> drain(Header& header, const Locate& locate, std::string& chunks);

}  // namespace tesvar::capture_share
