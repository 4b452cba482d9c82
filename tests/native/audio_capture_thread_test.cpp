/*
 * Exercises the per-process audio capture thread against a fake audio host: starting with or
 * without a microphone, draining mixed PCM chunks, cancelling, and refusing a second start. Each
 * fixture test cancels the thread in SetUp and TearDown, builds a stereo speaker output and a mono
 * headset input, and feeds sound through the fake devices' play calls, so chunks exist only after
 * sound is delivered. Several tests map the shared capture header as another process would, then
 * hold its locks or overwrite its fields to show the capture neither blocks on them nor trusts
 * them. The last tests call append_capture_samples directly to pin down mono conversion and the
 * buffer cap.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>

#include "fakes/fake_audio.hpp"
#include "fakes/lock_holder.hpp"
#include "fakes/pcm_chunks.hpp"
#include "fakes/test_support.hpp"
#include "audio_capture_thread.hpp"
#include "base/page_memory.hpp"
#include "capture_share.hpp"

namespace tesvar::audio_capture {
namespace {

using fakes::FakeAudioDevice;
using fakes::FakeAudioHost;
using platform::AudioSamples;
using platform::SampleFormat;

// The capture thread, started by the first request of the process.
CaptureThread thread() { return capture_thread().value(); }

// The shared header as a web process maps it.
struct MappedHeader {
    // Maps kHeaderBytes of page memory and views it as the capture's Header; tests use this view
    // to lock its mutexes and overwrite its fields from outside the capture's own code.
    platform::PageMapping pages = platform::page_memory_map(capture_share::kHeaderBytes).value();
    capture_share::Header& header = *reinterpret_cast<capture_share::Header*>(pages.bytes());
};

// The capture thread is one per process: every test begins and ends with nothing captured.
class CaptureThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears any capture an earlier test left running, since the thread outlives each test.
        thread().cancel();
        // Speakers are stereo 48 kHz float and the headset mono 48 kHz float, so 960 frames make
        // 20 ms on either device.
        speakers = host->add_output("Speakers", {2, 48'000, SampleFormat::F32});
        headset = host->add_input("Headset", {1, 48'000, SampleFormat::F32});
        host->default_output = speakers;
        host->default_input = headset;
    }
    void TearDown() override { thread().cancel(); }

    // The devices of SetUp on a new host, then changed by one case of a table.
    void fresh_host(const std::function<void(FakeAudioHost&)>& change) {
        host = std::make_shared<FakeAudioHost>();
        SetUp();
        change(*host);
    }

    Result<StartInfo> start(std::optional<std::string> name, bool include_microphone) {
        return thread().start(host, std::move(name), include_microphone);
    }
    Result<std::vector<std::string>> drain() { return drain_capture(); }

    std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
    std::shared_ptr<FakeAudioDevice> speakers;
    std::shared_ptr<FakeAudioDevice> headset;
};

std::vector<float> constant(size_t count, float value) { return std::vector<float>(count, value); }

TEST_F(CaptureThreadTest, StartTwiceKeepsTheFirstCaptureRunning) {
    // Without a microphone, every microphone field of StartInfo stays empty.
    const auto first = start(std::nullopt, false);
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(first->microphone);
    EXPECT_FALSE(first->microphone_error || first->microphone_device || first->microphone_notice);

    // The refused second start touches no device: the speakers keep their one stream and the
    // headset gets none, even though this start asked for the microphone.
    EXPECT_EQ(testing::failure_of(start(std::nullopt, true)), "Audio capture is already running.");
    EXPECT_EQ(speakers->streams_built(), 1);
    EXPECT_EQ(headset->streams_built(), 0);

    // 2 * 960 interleaved samples are 960 stereo frames, one 20 ms chunk; the expected 16 383
    // matches 0.5 times 32 767 rounded toward zero.
    ASSERT_TRUE(speakers->play(constant(2 * 960, 0.5f)));  // 20 ms of stereo
    const auto chunks = drain();
    ASSERT_TRUE(chunks);
    ASSERT_EQ(chunks->size(), 1u);
    EXPECT_EQ(testing::decode_chunk(chunks->front()).back(), 16'383);
}

TEST_F(CaptureThreadTest, DrainAndCancelWithNothingRunning) {
    EXPECT_EQ(testing::failure_of(drain()), "No audio capture is running.");
    // Cancelling with nothing running must simply return.
    thread().cancel();
}

TEST_F(CaptureThreadTest, CancelClosesBothStreamsAndAllowsANewStart) {
    const auto info = start(std::nullopt, true);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->microphone);
    EXPECT_EQ(info->microphone_device, "Headset");
    EXPECT_FALSE(info->microphone_error || info->microphone_notice);
    // One cancel closes the loopback and the microphone stream alike and leaves the thread ready
    // for a new start.
    thread().cancel();
    EXPECT_EQ(speakers->streams_open(), 0);
    EXPECT_EQ(headset->streams_open(), 0);
    EXPECT_EQ(testing::failure_of(drain()), "No audio capture is running.");
    EXPECT_TRUE(start(std::nullopt, true));
}

TEST_F(CaptureThreadTest, MixesSystemAudioAndMicrophone) {
    ASSERT_TRUE(start(std::nullopt, true));
    // Both sources carry 0.25 for the same 20 ms; their sum of 0.5 gives the same 16 383 as 0.5
    // alone.
    ASSERT_TRUE(speakers->play(constant(2 * 960, 0.25f)));
    ASSERT_TRUE(headset->play(constant(960, 0.25f)));
    const auto chunks = drain();
    ASSERT_TRUE(chunks);
    ASSERT_EQ(chunks->size(), 1u);
    const auto samples = testing::decode_chunk(chunks->front());
    // The first 2 * kFilterDelay samples are skipped so only samples past the filter's delay are
    // compared.
    for (size_t p = 2 * audio_pcm::kFilterDelay; p < samples.size(); ++p) ASSERT_EQ(samples[p], 16'383);
}

// A web process that dies while it drains, holding a buffer's lock in the shared memory, never
// stops the capture's data callbacks; that buffer answers as unavailable until the next capture.
TEST_F(CaptureThreadTest, AReaderThatDiesHoldingABufferNeverBlocksTheCapture) {
    ASSERT_TRUE(start(std::nullopt, false));
    MappedHeader mapped;
    // The child shares the mapping, locks the system buffer's mutex and exits without unlocking,
    // leaving a lock whose owner is dead.
    const pid_t child = ::fork();
    if (child == 0) {
        pthread_mutex_lock(&mapped.header.system.mutex);
        ::_exit(0);
    }
    int status = 0;
    // Waiting for the child makes sure the lock is orphaned before any sound is delivered.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(speakers->play(constant(2 * 960, 0.5f)));
    // The drain reports the buffer unavailable instead of blocking on the dead owner's lock.
    EXPECT_EQ(testing::failure_of(drain()), "Windows system-audio buffer is unavailable.");

    // A cancel and a new start give a working buffer again.
    thread().cancel();
    ASSERT_TRUE(start(std::nullopt, false));
    ASSERT_TRUE(speakers->play(constant(2 * 960, 0.5f)));
    EXPECT_EQ(drain()->size(), 1u);
}

// A web process in the middle of a read holds a buffer: the capture's deliveries go on without
// waiting for it, and reach the buffer in order once it lets go.
TEST_F(CaptureThreadTest, AReaderHoldingABufferNeitherBlocksTheCaptureNorLosesItsSound) {
    ASSERT_TRUE(start(std::nullopt, false));
    MappedHeader mapped;
    // LockHolder takes the system buffer's mutex and keeps it until release, acting as a reader in
    // the middle of a read.
    testing::LockHolder reader(mapped.header.system.mutex);
    ASSERT_TRUE(reader.held());
    // These two deliveries arrive while the lock is held; they must be kept and written later, not
    // dropped.
    ASSERT_TRUE(speakers->play(constant(2 * 960, 0.25f)));  // 20 ms each
    ASSERT_TRUE(speakers->play(constant(2 * 960, 0.5f)));
    reader.release();
    ASSERT_TRUE(speakers->play(constant(2 * 960, 0.75f)));
    const auto chunks = drain();
    ASSERT_TRUE(chunks) << chunks.error();
    std::vector<int16_t> lasts;  // each chunk's last sample comes from its own delivery
    for (const auto& chunk : *chunks) lasts.push_back(testing::decode_chunk(chunk).back());
    // 0.25, 0.5 and 0.75 give 8 191, 16 383 and 24 575, so three chunks in this order show that
    // nothing was lost or reordered.
    EXPECT_EQ(lasts, (std::vector<int16_t>{8'191, 16'383, 24'575}));
}

TEST_F(CaptureThreadTest, StreamErrorsLeaveTheCaptureRunning) {
    ASSERT_TRUE(start(std::nullopt, false));
    // The error reaches the stream callback, yet the next delivery still produces a chunk.
    ASSERT_TRUE(speakers->report_error("device unplugged"));
    ASSERT_TRUE(speakers->play(constant(2 * 960, 0.1f)));
    EXPECT_EQ(drain()->size(), 1u);
}

TEST_F(CaptureThreadTest, ChoosesTheMicrophone) {
    struct Case {
        const char* name;
        std::function<void(FakeAudioHost&)> setup;
        std::optional<std::string> asked;
        bool microphone;
        std::optional<std::string> device, notice, error;
    };
    const std::string missing_notice =
        "\u201cStudio Mic\u201d is not connected, so Tesvar is using the system default microphone.";
    const Case cases[] = {
        {"named device", [](FakeAudioHost& h) { h.add_input("Studio Mic"); }, "Studio Mic", true, "Studio Mic", {}, {}},
        {"first of two with the name", [](FakeAudioHost& h) { h.add_input("Studio Mic"); h.add_input("Studio Mic")->build_error = "busy"; },
         "Studio Mic", true, "Studio Mic", {}, {}},
        {"missing named device falls back to the default", [](FakeAudioHost&) {}, "Studio Mic", true, "Headset",
         missing_notice, {}},
        {"names match case-sensitively", [](FakeAudioHost& h) { h.add_input("studio mic"); }, "Studio Mic", true, "Headset",
         missing_notice, {}},
        {"unreadable names never match", [](FakeAudioHost& h) { h.add_input("Studio Mic")->name_error = "gone"; },
         "Studio Mic", true, "Headset", missing_notice, {}},
        {"device list unreadable", [](FakeAudioHost& h) { h.list_error = "enumeration failed"; }, "Studio Mic", true,
         "Headset", missing_notice, {}},
        {"missing named device and no default", [](FakeAudioHost& h) { h.default_input = nullptr; }, "Studio Mic", false,
         {}, {}, "\u201cStudio Mic\u201d is not connected and no other microphone is available."},
        {"no default microphone", [](FakeAudioHost& h) { h.default_input = nullptr; }, std::nullopt, false, {}, {},
         "No microphone input device is available."},
        {"unreadable default name", [](FakeAudioHost& h) { h.default_input->name_error = "no name"; }, std::nullopt, true,
         "Microphone", {}, {}},
        {"unreadable format", [](FakeAudioHost& h) { h.default_input->config_error = "no format"; }, std::nullopt, false,
         {}, {}, "Could not read the microphone format: no format"},
        {"the default is an output", [](FakeAudioHost& h) { h.default_input = h.default_output; }, std::nullopt, false, {},
         {}, "Could not read the microphone format: unsupported stream type: the device does not record audio"},
        {"stream cannot be built", [](FakeAudioHost& h) { h.default_input->build_error = "access denied"; }, std::nullopt,
         false, {}, {},
         "Your microphone could not be opened (access denied). Enable microphone access for desktop apps in Windows "
         "Settings."},
        {"stream cannot play", [](FakeAudioHost& h) { h.default_input->play_error = "stopped"; }, std::nullopt, false, {},
         {},
         "Your microphone could not be opened (stopped). Enable microphone access for desktop apps in Windows "
         "Settings."},
        {"unsupported sample format", [](FakeAudioHost& h) { h.default_input = h.add_input("Old", {1, 8'000, SampleFormat::I32}); },
         std::nullopt, false, {}, {},
         "Your microphone could not be opened (Unsupported Windows audio sample format: I32). Enable microphone access "
         "for desktop apps in Windows Settings."},
    };
    // Each case gets a fresh host, so a change made by one case never leaks into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_host(c.setup);
        // Start succeeds in every case: a microphone problem shows only in the StartInfo fields.
        const auto info = start(c.asked, true);
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(info->microphone, c.microphone);
        EXPECT_EQ(info->microphone_device, c.device);
        EXPECT_EQ(info->microphone_notice, c.notice);
        EXPECT_EQ(info->microphone_error, c.error);
        // System audio is captured whatever happened to the microphone.
        ASSERT_TRUE(speakers->play(constant(2 * 960 * 2, 0.1f)));
        // A working microphone that never plays holds the mix back, so no chunk is ready; without
        // one, both chunks come from system audio alone.
        EXPECT_EQ(drain()->size(), c.microphone ? 0u : 2u);  // a silent microphone holds the mix back
        // Cancelling before the next case keeps the capture from being already running when
        // fresh_host starts it again.
        thread().cancel();
    }
}

TEST_F(CaptureThreadTest, StartFailuresLeaveNoCapture) {
    struct Case {
        const char* name;
        std::function<void(FakeAudioHost&)> setup;
        std::string error;
    };
    const Case cases[] = {
        {"no output device", [](FakeAudioHost& h) { h.default_output = nullptr; },
         "No Windows output device is available for system-audio capture."},
        {"output format unreadable", [](FakeAudioHost& h) { h.default_output->config_error = "no mix format"; },
         "Could not read the Windows output format: no mix format"},
        {"the default output captures", [](FakeAudioHost& h) { h.default_output = h.default_input; },
         "Could not read the Windows output format: unsupported stream type: the device does not play audio"},
        {"loopback cannot be built", [](FakeAudioHost& h) { h.default_output->build_error = "exclusive mode"; },
         "Could not capture Windows system audio: exclusive mode"},
        {"loopback cannot play", [](FakeAudioHost& h) { h.default_output->play_error = "device lost"; },
         "Could not capture Windows system audio: device lost"},
        {"unsupported loopback format", [](FakeAudioHost& h) { h.default_output = h.add_output("Hdmi", {2, 48'000, SampleFormat::I32}); },
         "Could not capture Windows system audio: Unsupported Windows audio sample format: I32"},
        {"a loopback rate the mix cannot take", [](FakeAudioHost& h) { h.default_output = h.add_output("Odd", {2, 500, SampleFormat::F32}); },
         "Could not capture Windows system audio: Unsupported Windows audio sample rate: 500 Hz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_host(c.setup);
        // Each of these failures concerns the output side, so the start fails outright even with
        // the microphone requested.
        EXPECT_EQ(testing::failure_of(start(std::nullopt, true)), c.error);
        EXPECT_EQ(testing::failure_of(drain()), "No audio capture is running.");
        // No device, output or input, may keep an open stream after a failed start.
        for (const auto& device : host->devices) EXPECT_EQ(device->streams_open(), 0) << c.name;
    }
    // A null host fails the same way as a host with no default output.
    EXPECT_EQ(testing::failure_of(thread().start(nullptr, std::nullopt, false)),
              "No Windows output device is available for system-audio capture.");
}

// A web process that takes the mix's lock and keeps it (stopped, or spinning) holds up neither
// the program's reads nor the end of the capture; a new capture begins once it lets go.
TEST_F(CaptureThreadTest, AReaderThatKeepsTheMixHoldsUpNeitherReadsNorStop) {
    ASSERT_TRUE(start(std::nullopt, false));
    MappedHeader mapped;
    // This holds the mix's own lock, header.mutex, rather than the system buffer's.
    testing::LockHolder reader(mapped.header.mutex);
    ASSERT_TRUE(reader.held());
    ASSERT_TRUE(speakers->play(constant(2 * 960, 0.5f)));
    // The drain reports unavailable without waiting for the lock.
    EXPECT_EQ(testing::failure_of(drain()), "Windows system-audio buffer is unavailable.");
    // Cancel still completes and closes the loopback stream while another process holds the lock.
    thread().cancel();
    EXPECT_EQ(speakers->streams_open(), 0);
    EXPECT_EQ(testing::failure_of(drain()), "No audio capture is running.");
    // A new start is refused while the memory is held and opens no stream.
    EXPECT_EQ(testing::failure_of(start(std::nullopt, false)),
              "Could not capture Windows system audio: the shared capture memory is held by another process");
    EXPECT_EQ(speakers->streams_open(), 0);

    // Once the lock is released a start and drain work as usual.
    reader.release();
    ASSERT_TRUE(start(std::nullopt, false));
    ASSERT_TRUE(speakers->play(constant(2 * 960, 0.5f)));
    EXPECT_EQ(drain()->size(), 1u);
}

// What a web process writes into the header is checked by the capture's own callbacks and reads:
// a buffer no capture can have left is never appended to or mixed again, and a capture is
// running for the program only when it runs.
TEST_F(CaptureThreadTest, FieldsWrittenByAnotherProcessAreCheckedBeforeUse) {
    struct Case {
        const char* name;
        void (*write)(capture_share::Header&);
    };
    const Case cases[] = {
        {"a rate of 1e-300", [](capture_share::Header& h) { h.system.rate = 1e-300; }},
        {"a rate that is not a number", [](capture_share::Header& h) { h.system.rate = std::nan(""); }},
        {"a rate a device runs at, but not this one", [](capture_share::Header& h) { h.system.rate = 8'000; }},
        {"more samples than the program's room", [](capture_share::Header& h) { h.system.length = uint64_t{1} << 40; }},
    };
    // One mapping serves every case; each case starts a new capture, and its first drain shows the
    // previous case's writes are not carried over.
    MappedHeader mapped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(start(std::nullopt, false));
        ASSERT_TRUE(speakers->play(constant(2 * 960, 0.5f)));
        // An untouched delivery first proves the buffer works before the header is overwritten.
        ASSERT_EQ(drain()->size(), 1u);
        c.write(mapped.header);
        ASSERT_TRUE(speakers->play(constant(2 * 960, 0.5f)));  // the callback meets it first
        EXPECT_EQ(testing::failure_of(drain()), "Windows system-audio buffer is unavailable.");
        thread().cancel();
    }
    // Raising running by hand while nothing runs must not make drain believe a capture exists.
    mapped.header.running = 1;
    EXPECT_EQ(testing::failure_of(drain()), "No audio capture is running.");
}

TEST(CaptureSamples, ConvertsFramesToMono) {
    struct Case {
        const char* name;
        AudioSamples samples;
        uint16_t channels;
        std::vector<float> expected;
    };
    // Frames are averaged across channels: 16 384 and -16 384 give 0, and two 32 767s give 32
    // 767/32 768, so I16 is scaled by 1/32 768.
    const std::vector<int16_t> stereo_i16{16'384, -16'384, 32'767, 32'767};
    // U16 is centred on 32 768: 32 768 maps to 0, 0 to -1 and 65 535 to 32 767/32 768.
    const std::vector<uint16_t> mono_u16{32'768, 0, 65'535};
    // With two channels 0.5 and 0.25 form one frame averaging 0.375; 0.75 is half a frame and is
    // dropped.
    const std::vector<float> odd_f32{0.5f, 0.25f, 0.75f};
    const std::vector<float> none;
    const Case cases[] = {
        {"I16 stereo", std::span<const int16_t>(stereo_i16), 2, {0.0f, 32'767.0f / 32'768.0f}},
        {"U16 mono", std::span<const uint16_t>(mono_u16), 1, {0.0f, -1.0f, 32'767.0f / 32'768.0f}},
        {"a trailing partial frame is ignored", std::span<const float>(odd_f32), 2, {0.375f}},
        {"no samples", std::span<const float>(none), 2, {}},
        {"no channels", std::span<const float>(odd_f32), 0, {}},
    };
    for (const auto& c : cases) {
        audio_pcm::SampleBuffer buffer;
        // Each case appends to a new buffer, so the expected vector is exactly the converted
        // samples.
        append_capture_samples(buffer, c.samples, c.channels, 44'100);
        EXPECT_EQ(buffer.samples, c.expected) << c.name;
    }
}

TEST(CaptureSamples, StopsAtThreeHundredSeconds) {
    audio_pcm::SampleBuffer buffer;
    // 14 400 000 samples are 300 s at 48 000 Hz; starting one short leaves room for just one of
    // the four new samples.
    buffer.samples.resize(14'400'000 - 1);
    const std::vector<float> block(4, 0.5f);
    append_capture_samples(buffer, std::span<const float>(block), 1, 48'000);
    EXPECT_EQ(buffer.samples.size(), 14'400'000u);
    EXPECT_EQ(buffer.samples.back(), 0.5f);  // older sound is kept, newer is dropped
    // A full buffer takes nothing more, and its size stays at the cap.
    append_capture_samples(buffer, std::span<const float>(block), 1, 48'000);
    EXPECT_EQ(buffer.samples.size(), 14'400'000u);
    // The rate given with the samples is recorded on the buffer.
    EXPECT_EQ(buffer.rate, 48'000);
}

}  // namespace
}  // namespace tesvar::audio_capture
