/*
 * Drives the transcription commands through a test app: starting, reading, cancelling and stopping
 * a capture, listing microphones, and answering a finished transcript through a fake AI proxy.
 * Commands run through run_command, which either runs a task command on the test app or calls an
 * event-loop command at once with a context. The fixture keeps the process-wide capture thread and
 * capture_running_flag in step by clearing both before and after each test, since both outlive a
 * test. TranscriptAnswerTest adds a signed-in token and a running capture so stop can be checked
 * for its answer, its streamed events, the request it sends and its log lines.
 */
#include <gtest/gtest.h>

#include "ai_commands.hpp"
#include "transcription_commands.hpp"
#include "fakes/fake_ai_proxy.hpp"
#include "fakes/test_app.hpp"
#include "fakes/fake_audio.hpp"
#include "fakes/log_capture.hpp"
#include "prompts.hpp"
#include "audio_capture_thread.hpp"

namespace tesvar {
namespace {

using platform::SampleFormat;

// Task commands return work that fake.run carries out; the result is the command's Json answer or
// its error text.
Result<Json> run_command(fakes::TestApp& fake, TaskCommand command, std::string name, Json args = Json::object()) {
    return fake.run(command(fake.context(std::move(name), std::move(args))));
}

// Event-loop commands run at once with the context, with no task to drive.
Result<Json> run_command(fakes::TestApp& fake, EventLoopCommand command, std::string name) {
    auto context = fake.context(std::move(name), Json::object());
    return command(context);
}

class AudioCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        audio_capture::capture_thread().value().cancel();
        capture_running_flag() = false;
        // Speakers use the fake's default format here; only the headset's format is given, as mono
        // 48 kHz float.
        host->default_output = host->add_output("Speakers");
        host->default_input = host->add_input("Headset", {1, 48'000, SampleFormat::F32});
    }
    void TearDown() override {
        audio_capture::capture_thread().value().cancel();
        capture_running_flag() = false;
    }

    Result<Json> start(Json args) { return run_command(fake, start_transcription_capture, "start_transcription_capture", args); }

    fakes::TestApp fake{std::make_shared<fakes::ManualClock>()};
    // The host belongs to the test app, so the commands act on the devices added here.
    std::shared_ptr<fakes::FakeAudioHost> host = fake.desktop.audio;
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
    // The device name is trimmed before it is used, so the answer names Headset.
    const auto started = start({{"includeMicrophone", true}, {"microphoneDevice", "  Headset  "}});
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(*started, (Json{{"microphone", true},
                              {"microphoneError", nullptr},
                              {"microphoneDevice", "Headset"},
                              {"microphoneNotice", nullptr}}));
    EXPECT_TRUE(capture_running_flag());

    // The refusal leaves the flag raised and builds no second stream: the speakers, devices[0],
    // still count one.
    EXPECT_EQ(start({{"includeMicrophone", false}}).error(), "Audio capture is already running.");
    EXPECT_TRUE(capture_running_flag());
    EXPECT_EQ(host->devices[0]->streams_built(), 1);

    // Cancel answers null and lowers the flag.
    const auto stopped = run_command(fake, cancel_transcription_capture, "cancel_transcription_capture");
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->is_null());
    EXPECT_FALSE(capture_running_flag());
}

TEST_F(AudioCommandsTest, TheFlagRefusesASecondStartWithoutAskingTheThread) {
    // With the flag already raised, start answers at once without reaching the thread, so no
    // stream is built.
    capture_running_flag() = true;
    EXPECT_EQ(start({{"includeMicrophone", true}}).error(), "Audio capture is already running.");
    EXPECT_EQ(host->devices[0]->streams_built(), 0);
}

TEST_F(AudioCommandsTest, AFailedStartClearsTheFlag) {
    const auto speakers = host->default_output;
    host->default_output = nullptr;
    EXPECT_EQ(start({{"includeMicrophone", true}}).error(),
              "No Windows output device is available for system-audio capture.");
    // The failed start lowers the flag again, so the next start below is not refused.
    EXPECT_FALSE(capture_running_flag());
    host->default_output = speakers;
    EXPECT_TRUE(start({{"includeMicrophone", true}}));
}

TEST_F(AudioCommandsTest, ArgumentErrorsComeFirst) {
    // Argument errors come before any capture work, so the flag stays down in both cases.
    EXPECT_EQ(start(Json::object()).error(),
              "invalid args `includeMicrophone` for command `start_transcription_capture`: command "
              "start_transcription_capture missing required key includeMicrophone");
    EXPECT_TRUE(start({{"includeMicrophone", true}, {"microphoneDevice", 5}})
                    .error()
                    .starts_with("invalid args `microphoneDevice` for command `start_transcription_capture`: "));
    EXPECT_FALSE(capture_running_flag());
}

TEST_F(AudioCommandsTest, ReadAnswersTheChunksOfTheRunningCapture) {
    // A read before any start fails, since there is nothing to drain.
    EXPECT_EQ(run_command(fake, read_transcription_chunks, "read_transcription_chunks").error(), "No audio capture is running.");
    ASSERT_TRUE(start({{"includeMicrophone", false}, {"microphoneDevice", nullptr}}));
    ASSERT_TRUE(host->devices[0]->play(std::vector<float>(2 * 1'920, 0.1f)));
    const auto chunks = run_command(fake, read_transcription_chunks, "read_transcription_chunks");
    ASSERT_TRUE(chunks) << chunks.error();
    ASSERT_EQ(chunks->size(), 2u);
    EXPECT_EQ(chunks->at(0).get<std::string>().size(), 856u);
    // A read drains what was delivered, so the next read answers an empty array.
    EXPECT_EQ(*run_command(fake, read_transcription_chunks, "read_transcription_chunks"), Json::array());
}

// A page whose web process ended, or that was loaded again, cannot stop what it started: the
// capture goes with it, and the page that loads next finds none running.
TEST_F(AudioCommandsTest, TheEndOfThePageThatStartedTheCaptureStopsIt) {
    const auto read = [&] { return run_command(fake, read_transcription_chunks, "read_transcription_chunks"); };
    ASSERT_TRUE(start({{"includeMicrophone", false}}));
    // Ending a different document leaves this capture running.
    end_capture_of_document(fake.app, "workspace");  // another window's page
    EXPECT_TRUE(read());
    EXPECT_TRUE(capture_running_flag());

    end_capture_of_document(fake.app, "main");
    // The capture is stopped away from this thread, so the test waits for the flag to drop.
    ASSERT_TRUE(testing::wait_until([] { return !capture_running_flag(); }));
    EXPECT_EQ(read().error(), "No audio capture is running.");
    EXPECT_TRUE(start({{"includeMicrophone", false}}));
}

TEST_F(AudioCommandsTest, ACaptureWhosePageEndedWhileItStartedIsStopped) {
    // The start task is made but not yet run, so the page ends between the request and the
    // capture.
    auto starting = start_transcription_capture(fake.context("start_transcription_capture", {{"includeMicrophone", false}}));
    end_capture_of_document(fake.app, "main");  // the page went after it asked
    // The start then fails, lowers the flag and leaves no capture to read.
    EXPECT_EQ(fake.run(std::move(starting)).error(), "The page that asked for the audio capture is gone.");
    EXPECT_FALSE(capture_running_flag());
    EXPECT_EQ(run_command(fake, read_transcription_chunks, "read_transcription_chunks").error(), "No audio capture is running.");
}

TEST_F(AudioCommandsTest, CancelWithoutCaptureAnswersNull) {
    capture_running_flag() = true;  // as after a start whose capture the thread no longer holds
    // Cancel answers null even when the thread holds nothing to cancel, and still lowers the flag.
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
    // The default input is listed with isDefault true; each readable input name appears once.
    EXPECT_EQ(*listed, (Json::array({Json{{"name", "Headset"}, {"isDefault", true}}, Json{{"name", "USB Mic"}, {"isDefault", false}}})));
}

TEST_F(AudioCommandsTest, ListingFailures) {
    // Without a default input the listing still succeeds, with every isDefault false.
    host->default_input = nullptr;
    EXPECT_EQ(*run_command(fake, list_audio_input_devices, "list_audio_input_devices"),
              (Json::array({Json{{"name", "Headset"}, {"isDefault", false}}})));
    host->list_error = "PulseAudio is not reachable (Connection refused)";
    // A list_error becomes the answer's error with a fixed prefix.
    EXPECT_EQ(run_command(fake, list_audio_input_devices, "list_audio_input_devices").error(),
              "Could not list microphones: PulseAudio is not reachable (Connection refused)");
    host->list_exception = "layer broke";
    // An exception thrown while listing is answered as a panic of the device task.
    EXPECT_EQ(run_command(fake, list_audio_input_devices, "list_audio_input_devices").error(),
              "audio device task panicked: layer broke");
}

class TranscriptAnswerTest : public AudioCommandsTest {
protected:
    void SetUp() override {
        AudioCommandsTest::SetUp();
        fake.state->bearer_token.set("token-abc");
        // Each stop test begins with a running capture that includes the microphone.
        ASSERT_TRUE(start({{"includeMicrophone", true}}));
    }
    Result<Json> stop(std::string transcript, Json history = nullptr) {
        // onEvent names a channel; the streamed pieces of the answer arrive on fake.channel.
        Json args{{"liveTranscript", std::move(transcript)}, {"onEvent", "__CHANNEL__:7"}, {"recentContext", history}};
        return run_command(fake, stop_transcription_capture, "stop_transcription_capture", args);
    }
    // The capture is gone and the flag is down.
    void expect_stopped() {
        EXPECT_FALSE(capture_running_flag());
        EXPECT_EQ(run_command(fake, read_transcription_chunks, "read_transcription_chunks").error(),
                  "No audio capture is running.");
    }

    const PromptCatalog& catalog = *prompt_catalog().value();
    const std::shared_ptr<fakes::RecordingChannel>& channel = fake.channel;
    fakes::FakeAiProxy proxy;
};

TEST_F(TranscriptAnswerTest, AnswersTheTrimmedTranscriptCutToItsLimit) {
    fakes::LogCapture log;
    std::string transcript = " \n";
    // 18 000 two-byte characters then 2 000 more make 20 000 characters; only the first 18 000
    // survive, so the limit counts characters, not bytes.
    for (int i = 0; i < 18'000; ++i) transcript += "\xC3\xA9";  // two bytes each: the limit counts characters
    for (int i = 0; i < 2'000; ++i) transcript += "\xC3\xBC";
    transcript += "\n  ";
    Json history = Json::array();
    for (int i = 1; i <= 4; ++i) history.push_back(Json{{"question", "q" + std::to_string(i)}, {"answer", "a" + std::to_string(i)}});
    proxy.reply(fakes::ProxyReply::events({{{"t", "It was "}}, {{"t", "about Go."}}}));

    const auto answer = stop(transcript, history);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->at("text"), "It was about Go.");
    EXPECT_GT(answer->at("timestamp").get<uint64_t>(), 1'700'000'000'000u);
    // Each streamed piece reaches the channel in order, and the answer's text is their joined
    // whole.
    EXPECT_EQ(channel->received(), (std::vector<Json>{"It was ", "about Go."}));
    expect_stopped();

    const auto calls = proxy.calls();
    ASSERT_EQ(calls.size(), 1u);
    const Json& body = calls[0].body;
    EXPECT_EQ(body["op"], "chat");
    EXPECT_FALSE(body.contains("sessionId"));
    EXPECT_EQ(body["systemInstruction"], catalog.system.base + "\n\n" + catalog.system.transcription);
    // Four history pairs would be 8 parts, but only the last 3 pairs are sent, 6 parts, plus the
    // transcript turn makes 7, with q2 first.
    ASSERT_EQ(body["parts"].size(), 7u);  // the last 3 pairs, then the transcript
    EXPECT_EQ(body["parts"][0]["parts"][0]["text"], "q2");
    const Json& turn = body["parts"][6];
    EXPECT_EQ(turn["role"], "user");
    std::string kept;
    for (int i = 0; i < 18'000; ++i) kept += "\xC3\xA9";
    // The surrounding white space is trimmed and the cut text is placed into the transcript
    // template.
    EXPECT_EQ(turn["parts"][0]["text"], fill_template(catalog.tasks.transcript, {{"transcript", kept}}));

    const auto records = log.text();
    EXPECT_NE(records.find("[tesvar_lib::audio][INFO] [transcription] answering finalized transcript"), std::string::npos);
    // chars=18000 matches the cut length, not the 20 000 characters sent in.
    EXPECT_NE(records.find("[tesvar_lib::ai][INFO] [ai] live transcript answer: chars=18000 total="), std::string::npos);
    EXPECT_NE(records.find(" ok=true"), std::string::npos);
}

TEST_F(TranscriptAnswerTest, NothingSpokenStopsTheCaptureWithoutAsking) {
    // White space alone counts as nothing spoken; the capture is still stopped and the proxy is
    // never called.
    EXPECT_EQ(stop(" \n\t \n").error(), "No speech was transcribed. Please try again and speak clearly.");
    expect_stopped();
    EXPECT_TRUE(proxy.calls().empty());
}

TEST_F(TranscriptAnswerTest, WithoutTokenTheCaptureStillStops) {
    fakes::LogCapture log;
    fake.state->bearer_token.set(std::nullopt);
    // Without a token the stop fails, yet the capture is stopped and the proxy is not called.
    EXPECT_EQ(stop("What is a goroutine?").error(), "Not authenticated. Please sign in to use AI features.");
    expect_stopped();
    EXPECT_NE(log.text().find("[transcription] answering finalized transcript"), std::string::npos);
    EXPECT_TRUE(proxy.calls().empty());
}

TEST_F(TranscriptAnswerTest, AFailedAnswerIsNotRepeated) {
    fakes::LogCapture log;
    // The first reply fails with status 500; the second is queued only to show it is never asked
    // for.
    proxy.reply(fakes::ProxyReply::json(500, {{"error", "model overloaded"}}));
    proxy.reply(fakes::ProxyReply::events({{{"t", "never sent"}}}));
    EXPECT_EQ(stop("What is a goroutine?").error(), "model overloaded");
    EXPECT_EQ(proxy.calls().size(), 1u);
    // "What is a goroutine?" is 20 characters.
    EXPECT_NE(log.text().find("live transcript answer: chars=20 total="), std::string::npos);
    EXPECT_NE(log.text().find(" ok=false"), std::string::npos);
    // Without a capture running the transcript is answered all the same.
    proxy.clear_replies();
    proxy.reply(fakes::ProxyReply::events({{{"t", "Lightweight threads."}}}));
    // The previous stop already ended the capture, yet this stop still answers the transcript.
    EXPECT_EQ(stop("What is a goroutine?")->at("text"), "Lightweight threads.");
}

}  // namespace
}  // namespace tesvar
