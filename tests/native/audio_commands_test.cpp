#include <gtest/gtest.h>

#include "audio.hpp"
#include "fakes/fake_app.hpp"
#include "fakes/fake_audio.hpp"
#include "fakes/run_command.hpp"
#include "windows_audio_capture.hpp"

namespace tesvar {
namespace {

using fakes::run_command;
using platform::SampleFormat;

class AudioCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(windows_audio_capture::request_cancel());
        capture_running_flag() = false;
        host->default_output = host->add_output("Speakers");
        host->default_input = host->add_input("Headset", {1, 48'000, SampleFormat::F32});
        fake.app.state().manage<platform::AudioHost>(host);
    }
    void TearDown() override {
        ASSERT_TRUE(windows_audio_capture::request_cancel());
        capture_running_flag() = false;
    }

    Result<Json> start(Json args) { return run_command(fake, start_transcription_capture, "start_transcription_capture", args); }

    fakes::FakeApp fake;
    std::shared_ptr<fakes::FakeAudioHost> host = std::make_shared<fakes::FakeAudioHost>();
};

TEST(MicrophoneNameArgument, TrimsAndDropsUnusableNames) {
    struct Case {
        std::optional<std::string> given, passed;
    };
    const Case cases[] = {
        {"  Headset  ", "Headset"},
        {"\xC2\xA0\xE3\x80\x80Headset\n", "Headset"},  // no-break and ideographic spaces are white space too
        {"   ", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {std::string(512, 'm'), std::string(512, 'm')},
        {" " + std::string(600, 'm'), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(microphone_name_argument(c.given), c.passed) << c.given.value_or("<none>");
}

TEST_F(AudioCommandsTest, StartAnswersTheCaptureAndKeepsTheFlag) {
    const auto started = start({{"includeMicrophone", true}, {"microphoneDevice", "  Headset  "}});
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(*started, (Json{{"microphone", true},
                              {"microphoneError", nullptr},
                              {"microphoneDevice", "Headset"},
                              {"microphoneNotice", nullptr}}));
    EXPECT_TRUE(capture_running_flag());

    EXPECT_EQ(start({{"includeMicrophone", false}}).error(), "Audio capture is already running.");
    EXPECT_TRUE(capture_running_flag());
    EXPECT_EQ(host->devices[0]->streams_built(), 1);

    const auto stopped = run_command(fake, cancel_transcription_capture, "cancel_transcription_capture");
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->is_null());
    EXPECT_FALSE(capture_running_flag());
}

TEST_F(AudioCommandsTest, TheFlagRefusesASecondStartWithoutAskingTheThread) {
    capture_running_flag() = true;
    EXPECT_EQ(start({{"includeMicrophone", true}}).error(), "Audio capture is already running.");
    EXPECT_EQ(host->devices[0]->streams_built(), 0);
}

TEST_F(AudioCommandsTest, AFailedStartClearsTheFlag) {
    const auto speakers = host->default_output;
    host->default_output = nullptr;
    EXPECT_EQ(start({{"includeMicrophone", true}}).error(),
              "No Windows output device is available for system-audio capture.");
    EXPECT_FALSE(capture_running_flag());
    host->default_output = speakers;
    EXPECT_TRUE(start({{"includeMicrophone", true}}));
}

TEST_F(AudioCommandsTest, ArgumentErrorsComeFirst) {
    EXPECT_EQ(start(Json::object()).error(),
              "invalid args `includeMicrophone` for command `start_transcription_capture`: command "
              "start_transcription_capture missing required key includeMicrophone");
    EXPECT_TRUE(start({{"includeMicrophone", true}, {"microphoneDevice", 5}})
                    .error()
                    .starts_with("invalid args `microphoneDevice` for command `start_transcription_capture`: "));
    EXPECT_FALSE(capture_running_flag());
}

TEST_F(AudioCommandsTest, ReadAnswersTheChunksOfTheRunningCapture) {
    EXPECT_EQ(run_command(fake, read_transcription_chunks, "read_transcription_chunks").error(), "No audio capture is running.");
    ASSERT_TRUE(start({{"includeMicrophone", false}, {"microphoneDevice", nullptr}}));
    ASSERT_TRUE(host->devices[0]->play(std::vector<float>(2 * 1'920, 0.1f)));
    const auto chunks = run_command(fake, read_transcription_chunks, "read_transcription_chunks");
    ASSERT_TRUE(chunks) << chunks.error();
    ASSERT_EQ(chunks->size(), 2u);
    EXPECT_EQ(chunks->at(0).get<std::string>().size(), 856u);
    EXPECT_EQ(*run_command(fake, read_transcription_chunks, "read_transcription_chunks"), Json::array());
}

TEST_F(AudioCommandsTest, CancelWithoutCaptureAnswersNull) {
    capture_running_flag() = true;  // as after a start whose capture the thread no longer holds
    const auto cancelled = run_command(fake, cancel_transcription_capture, "cancel_transcription_capture");
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(cancelled->is_null());
    EXPECT_FALSE(capture_running_flag());
}

TEST_F(AudioCommandsTest, ListsEachMicrophoneNameOnce) {
    host->add_input("USB Mic");
    host->add_input("Headset");                       // the same name again: listed once
    host->add_input("Broken")->name_error = "gone";   // unreadable names are skipped
    host->add_output("Monitor speakers");             // outputs are no microphones
    const auto listed = run_command(fake, list_audio_input_devices, "list_audio_input_devices");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, (Json::array({Json{{"name", "Headset"}, {"isDefault", true}}, Json{{"name", "USB Mic"}, {"isDefault", false}}})));
}

TEST_F(AudioCommandsTest, ListingFailures) {
    host->default_input = nullptr;
    EXPECT_EQ(*run_command(fake, list_audio_input_devices, "list_audio_input_devices"),
              (Json::array({Json{{"name", "Headset"}, {"isDefault", false}}})));
    host->list_error = "PulseAudio is not reachable (Connection refused)";
    EXPECT_EQ(run_command(fake, list_audio_input_devices, "list_audio_input_devices").error(),
              "Could not list microphones: PulseAudio is not reachable (Connection refused)");
    host->list_exception = "layer broke";
    EXPECT_EQ(run_command(fake, list_audio_input_devices, "list_audio_input_devices").error(),
              "audio device task panicked: layer broke");
}

}  // namespace
}  // namespace tesvar
