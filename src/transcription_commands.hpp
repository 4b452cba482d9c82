#pragma once
// The capture commands: start, read and cancel the live-transcription capture on the audio
// capture thread, list the microphones, and stop the capture to answer the finished transcript.
#include <optional>
#include <string>
#include <string_view>

#include "commands.hpp"

namespace tesvar {

inline constexpr std::string_view kAudioLogTarget = "tesvar_lib::audio";
inline constexpr size_t kMicrophoneNameLimit = 512;  // bytes of UTF-8
inline constexpr size_t kTranscriptLimit = 18'000;   // characters of the finished transcript sent

// The microphone name a start passes on: trimmed; none when empty or longer than the limit.
std::optional<std::string> microphone_name_argument(const std::optional<std::string>& given);

// Not a coroutine: called as the request arrives, it notes which document of which window asks.
platform::Task<Result<Json>> start_transcription_capture(CommandContext context);
Result<Json> read_transcription_chunks(CommandContext& context);
platform::Task<Result<Json>> cancel_transcription_capture(CommandContext context);
platform::Task<Result<Json>> list_audio_input_devices(CommandContext context);
// stop_transcription_capture {recentContext, liveTranscript, onEvent}: cancels the capture, then
// answers the page's transcript through the AI, streaming the pieces: {text, timestamp}.
platform::Task<Result<Json>> stop_transcription_capture(CommandContext context);

// The document of `window_label` is gone (its web process ended, a reload, the window closed):
// the capture it started stops, as the page would have stopped it, and the next page finds none
// running. A capture started by another window's page runs on.
void end_capture_of_document(platform::App& app, const std::string& window_label);
}  // namespace tesvar
