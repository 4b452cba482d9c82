// The audio capture against a real PulseAudio daemon: the one scripts/lib/pulse.sh starts, with
// the null sinks "Tesvar Speakers" (the default sink) and "Tesvar Line", whose monitor is
// remapped as the microphone "Tesvar Microphone". Skips when no such daemon is reachable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "fakes/pcm_chunks.hpp"
#include "gtk/pulse_audio.hpp"
#include "audio_capture_thread.hpp"
#include "child_process.hpp"

namespace tesvar {
namespace {

using namespace std::chrono_literals;
using platform::AudioDataFlow;
using platform::gtk::PulseAudioHost;

using integration::ChildProcess;

// A program run with its arguments as they are (no shell), its standard output to `output`.
std::unique_ptr<ChildProcess> tool(const std::vector<std::string>& arguments, const std::string& output = "/dev/null") {
    return std::make_unique<ChildProcess>(arguments, std::vector<std::string>{}, output, "/dev/null",
                                          std::filesystem::current_path());
}

std::string temporary_path(const std::string& name) {
    return (std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()))).string();
}

// `seconds` of a sine as raw 16-bit mono samples for pacat.
std::string write_tone(double frequency, int rate, double seconds) {
    const auto path = temporary_path("tesvar-tone-" + std::to_string(static_cast<int>(frequency)));
    std::ofstream file(path, std::ios::binary);
    const auto count = static_cast<size_t>(rate * seconds);
    for (size_t n = 0; n < count; ++n) {
        const auto sample = static_cast<int16_t>(0.3 * 32'767 * std::sin(2 * std::numbers::pi * frequency * n / rate));
        file.put(static_cast<char>(sample & 0xFF)).put(static_cast<char>((sample >> 8) & 0xFF));
    }
    return path;
}

std::unique_ptr<ChildProcess> play(const std::string& path, const std::string& sink, int rate) {
    return tool({"pacat", "--playback", "--raw", "--device=" + sink,
                                                           "--format=s16le", "--rate=" + std::to_string(rate),
                                                           "--channels=1", "--latency-msec=40", path});
}

// The amplitude of `frequency` in 16 kHz samples (one DFT bin), as a fraction of full scale.
double amplitude(const std::vector<int16_t>& samples, double frequency) {
    std::complex<double> sum;
    for (size_t n = 0; n < samples.size(); ++n)
        sum += static_cast<double>(samples[n]) * std::polar(1.0, -2 * std::numbers::pi * frequency * n / 16'000);
    return 2 * std::abs(sum) / static_cast<double>(samples.size()) / 32'768;
}

// pactl's answer on standard output, or none when it failed.
std::optional<std::string> pactl(std::vector<std::string> arguments) {
    const auto output = temporary_path("tesvar-pactl");
    arguments.insert(arguments.begin(), "pactl");
    const auto code = tool(arguments, output)->wait(5s);
    std::ifstream file(output);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::filesystem::remove(output);
    if (code != 0) return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

class PulseAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto inputs = host->input_devices();
        if (!inputs) GTEST_SKIP() << inputs.error() << " (scripts/lib/pulse.sh starts a daemon for the tests)";
        auto output = host->default_device(AudioDataFlow::output);
        if (!output || output->name().value_or("") != "Tesvar Speakers")
            GTEST_SKIP() << "the PulseAudio daemon is not the test daemon of scripts/lib/pulse.sh";
        audio_capture::capture_thread().value().cancel();
    }
    void TearDown() override { audio_capture::capture_thread().value().cancel(); }

    // Drains every 20 ms, as the page does, until `samples` came back (or a generous deadline).
    std::vector<int16_t> listen(size_t samples, std::chrono::milliseconds deadline = 20s) {
        std::vector<int16_t> heard;
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (heard.size() < samples && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
            auto chunks = audio_capture::drain_capture();
            EXPECT_TRUE(chunks) << chunks.error();
            if (!chunks) break;
            const auto samples = testing::decode_chunks(*chunks);
            heard.insert(heard.end(), samples.begin(), samples.end());
        }
        return heard;
    }

    // A null sink that nobody listened to renders in blocks of seconds; once a capture listens it
    // switches to the capture's short fragments, but only after the block under way has ended.
    bool wait_for_sound() { return !listen(1, 5s).empty(); }

    std::shared_ptr<PulseAudioHost> host = std::make_shared<PulseAudioHost>("Tesvar tests", "tests-audio-in");
};

TEST_F(PulseAudioTest, ListsMicrophonesByDescriptionAndLoopsBackTheDefaultSink) {
    auto inputs = host->input_devices();
    ASSERT_TRUE(inputs);
    std::vector<std::string> names;
    for (const auto& device : *inputs) names.push_back(device->name().value_or("?"));
    EXPECT_EQ(names, std::vector<std::string>{"Tesvar Microphone"});  // monitors are no microphones
    const auto microphone = host->default_device(AudioDataFlow::input);
    ASSERT_TRUE(microphone);
    EXPECT_EQ(microphone->name().value_or(""), "Tesvar Microphone");
    const auto speakers = host->default_device(AudioDataFlow::output);
    ASSERT_TRUE(speakers);
    EXPECT_EQ(speakers->data_flow(), AudioDataFlow::output);
    const auto format = speakers->default_config();
    ASSERT_TRUE(format) << format.error();
    EXPECT_EQ(format->sample_rate, 48'000u);
    EXPECT_EQ(format->channels, 2);
    EXPECT_EQ(format->format, platform::SampleFormat::F32);

    // A default source that monitors a sink is no microphone.
    ASSERT_TRUE(pactl({"set-default-source", "tesvar_speakers.monitor"}));
    EXPECT_FALSE(host->default_device(AudioDataFlow::input));
    ASSERT_TRUE(pactl({"set-default-source", "tesvar_microphone"}));
}

TEST_F(PulseAudioTest, TonesOfTheSpeakersAndTheMicrophoneComeBackMixed) {
    const auto started = audio_capture::capture_thread().value().start(host, "Tesvar Microphone", true);
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(started->microphone);
    EXPECT_EQ(started->microphone_device, "Tesvar Microphone");
    ASSERT_TRUE(wait_for_sound());

    // Longer than the listening needs: under load either path can start seconds late.
    const auto system_tone = write_tone(440, 48'000, 12);
    const auto microphone_tone = write_tone(1'000, 44'100, 12);
    auto speakers = play(system_tone, "tesvar_speakers", 48'000);
    auto line = play(microphone_tone, "tesvar_line", 44'100);

    // By quarter seconds (whole periods of every frequency looked at, so a pure tone leaks into no
    // other), until the two tones have sounded together, at their level, for a second. A path that
    // starts late or stalls is padded with silence, which only shifts its tone.
    std::vector<int16_t> heard;
    std::string profile;
    int together = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (size_t at = 0; together < 4 && std::chrono::steady_clock::now() < deadline;) {
        const auto more = listen(4'000, 5s);
        if (more.empty()) break;
        heard.insert(heard.end(), more.begin(), more.end());
        for (; at + 4'000 <= heard.size() && together < 4; at += 4'000) {
            const std::vector<int16_t> quarter(heard.begin() + at, heard.begin() + at + 4'000);
            const double system = amplitude(quarter, 440), microphone = amplitude(quarter, 1'000);
            profile += fmt::format(" {:.2f}/{:.2f}", system, microphone);
            if (system < 0.27 || microphone < 0.27) continue;
            ++together;
            for (const double other : {300.0, 700.0, 1'500.0, 2'000.0})
                EXPECT_LT(amplitude(quarter, other), 0.02) << other << " Hz at " << at / 16'000.0 << " s";
        }
    }
    EXPECT_GE(together, 4) << "440 Hz/1 kHz by quarter second:" << profile;
    speakers.reset();
    line.reset();
    std::filesystem::remove(system_tone);
    std::filesystem::remove(microphone_tone);
}

TEST_F(PulseAudioTest, AMicrophoneThatVanishesNeverStopsTheCapture) {
    const auto module = pactl({"load-module", "module-remap-source", "source_name=tesvar_vanishing",
                               "master=tesvar_line.monitor", "source_properties=\"device.description='Tesvar Vanishing'\""});
    ASSERT_TRUE(module) << "could not add a microphone to the daemon";
    const auto started = audio_capture::capture_thread().value().start(host, "Tesvar Vanishing", true);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->microphone_device, "Tesvar Vanishing");
    ASSERT_TRUE(wait_for_sound());

    ASSERT_TRUE(pactl({"unload-module", *module}));
    // The system audio goes on being chunked (the silent microphone is padded), and the commands answer.
    EXPECT_GE(listen(16'000).size(), 16'000u);  // a second of sound keeps coming
    audio_capture::capture_thread().value().cancel();
    EXPECT_EQ(audio_capture::drain_capture().error(), "No audio capture is running.");
}

TEST(PulseAudioHost, ReportsAServerThatDoesNotRun) {
    const char* previous = std::getenv("PULSE_SERVER");
    const std::string kept = previous ? previous : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/tesvar/pulse/native", 1);
    PulseAudioHost host("Tesvar tests", "tests-audio-in");
    const auto inputs = host.input_devices();
    const auto output = host.default_device(AudioDataFlow::output);
    if (previous) setenv("PULSE_SERVER", kept.c_str(), 1); else unsetenv("PULSE_SERVER");
    ASSERT_FALSE(inputs);
    EXPECT_TRUE(inputs.error().starts_with("PulseAudio is not reachable (")) << inputs.error();
    EXPECT_FALSE(output);
}

}  // namespace
}  // namespace tesvar
