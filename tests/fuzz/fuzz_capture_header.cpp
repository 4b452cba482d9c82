// The shared capture memory as anyone who can write it may leave it: whatever its header's mix and
// streams hold, a drain by the program (which knows its streams' rates) or by a web process (which
// does not) stays within its own room, makes whole chunks, mixes no more than the longest backlog,
// and leaves a header the next drain can read the same way.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capture_share.hpp"
#include "fuzz_check.hpp"

using namespace tesvar;
using namespace tesvar::capture_share;

namespace {

constexpr size_t kRoom = 9'600;

// The input's bytes in turn, then zeros.
struct Bytes {
    const uint8_t* data;
    size_t size;
    template <class T>
    T next() {
        T value{};
        const size_t taken = size < sizeof value ? size : sizeof value;
        std::memcpy(&value, data, taken);
        data += taken;
        size -= taken;
        return value;
    }
};

void write_stream(Stream& stream, Bytes& bytes) {
    stream.failed = bytes.next<uint8_t>() % 4 == 0 ? 1 : 0;
    stream.rate = bytes.next<double>();
    stream.length = bytes.next<uint64_t>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes bytes{data, size};
    static Header header;
    static bool made = false;
    if (!made) init_header(header);
    made = true;
    std::vector<float> system(kRoom), microphone(kRoom);
    for (size_t i = 0; i < kRoom; ++i) system[i] = microphone[i] = static_cast<float>((i * 7919) % 2001) / 1000.0f - 1.0f;

    const uint8_t choices = bytes.next<uint8_t>();
    header.mixer.ring_length = bytes.next<uint16_t>();
    header.mixer.position = bytes.next<uint64_t>();
    write_stream(header.system, bytes);
    write_stream(header.microphone, bytes);
    const double own_rates[] = {0, 48'000, 44'100, 8'000};
    const Samples samples{{system.data(), kRoom, own_rates[choices % 4]},
                          {microphone.data(), kRoom, own_rates[(choices / 4) % 4]},
                          (choices & 16) != 0};
    const Locate locate = [&](const Header&) -> Result<Samples> { return samples; };

    for (int drain_count = 0; drain_count < 2; ++drain_count) {
        std::string chunks;
        const auto drained = drain(header, locate, chunks);
        if (!drained) {
            FUZZ_CHECK(drained.error() == kSystemUnavailable || drained.error() == kMicrophoneUnavailable);
            FUZZ_CHECK(chunks.empty());
            continue;
        }
        FUZZ_CHECK(chunks.size() == *drained * audio_pcm::kChunkTextLength);
        FUZZ_CHECK(*drained <= audio_pcm::kMostPositionsPerDrain / audio_pcm::kChunkSamples + 1);
        FUZZ_CHECK(header.system.length <= kRoom && header.microphone.length <= kRoom);
        FUZZ_CHECK(sane_mixer(header.mixer).has_value());
    }
    return 0;
}
