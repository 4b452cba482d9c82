#include "transcription_commands.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ai_commands.hpp"
#include "desktop/audio.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "prompts.hpp"
#include "audio_capture_thread.hpp"

namespace tesvar {

using platform::AudioDataFlow;
using platform::AudioHost;

namespace {

constexpr const char* kPageGone = "The page that asked for the audio capture is gone.";

// What the commands call the work they hand to the blocking pool, in the text of its failure.
constexpr std::string_view kCaptureTask = "audio capture task";
constexpr std::string_view kDeviceTask = "audio device task";
constexpr std::string_view kTranscriptionTask = "transcription capture task";

std::string panicked(std::string_view task, std::string_view failure) { return fmt::format("{} panicked: {}", task, failure); }

// Runs `job` on the blocking pool as `task`: the job's outcome, or "{task} panicked: {failure}"
// when an exception escapes it. A job that owns values is passed by name: see Runtime::blocking.
template <class F>
platform::Task<std::invoke_result_t<F>> run_blocking(platform::Runtime& runtime, std::string_view task, F job) {
    using Outcome = std::invoke_result_t<F>;
    auto guarded = [task = std::string(task), job = std::move(job)]() mutable -> Outcome {
        try {
            return job();
        } catch (const std::exception& error) {
            return fail(panicked(task, error.what()));
        } catch (...) {
            return fail(panicked(task, "unknown failure"));
        }
    };
    return runtime.blocking(std::move(guarded));
}

// `request` of the capture thread, on the blocking pool as `task`; a thread that cannot be
// started fails the task, as a job that breaks does.
template <class Request>
auto ask_capture_thread(platform::Runtime& runtime, std::string_view task, Request request) {
    using Outcome = std::invoke_result_t<Request, const audio_capture::CaptureThread&>;
    auto job = [task = std::string(task), request = std::move(request)]() mutable -> Outcome {
        auto thread = audio_capture::capture_thread();
        if (!thread) return fail(panicked(task, thread.error()));
        return request(*thread);
    };
    return run_blocking(runtime, task, std::move(job));
}

Status cancel_request(const audio_capture::CaptureThread& thread) {
    thread.cancel();
    return {};
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json start_info_json(const audio_capture::StartInfo& info) {
    return Json{{"microphone", info.microphone},
                {"microphoneError", optional_text(info.microphone_error)},
                {"microphoneDevice", optional_text(info.microphone_device)},
                {"microphoneNotice", optional_text(info.microphone_notice)}};
}

// The microphones by name, each name once, the first device of a name winning.
Result<Json> list_input_devices(AudioHost* host) {
    if (!host) return fail("Could not list microphones: no audio layer is available");
    std::optional<std::string> default_name;
    if (auto device = host->default_device(AudioDataFlow::input))
        if (auto name = device->name()) default_name = std::move(*name);
    auto devices = host->input_devices();
    if (!devices) return fail(fmt::format("Could not list microphones: {}", devices.error()));
    Json listed = Json::array();
    std::vector<std::string> seen;
    for (const auto& device : *devices) {
        auto name = device->name();
        if (!name || std::find(seen.begin(), seen.end(), *name) != seen.end()) continue;
        listed.push_back(Json{{"name", *name}, {"isDefault", default_name == *name}});
        seen.push_back(std::move(*name));
    }
    return listed;
}

// Which page document started the running capture. A window's documents are numbered: each
// end of one (a reload, its web process gone) makes the next.
struct PageDocument {
    std::string window;
    uint64_t number = 0;
    bool operator==(const PageDocument&) const = default;
};

class CaptureOwner {
public:
    PageDocument current(const std::string& window) {
        std::lock_guard lock(mutex_);
        return {window, documents_[window]};
    }
    // After a successful start: false when the asking document ended meanwhile.
    bool started_by(const PageDocument& asking) {
        std::lock_guard lock(mutex_);
        if (documents_[asking.window] != asking.number) return false;
        owner_ = asking;
        return true;
    }
    void stopped() {
        std::lock_guard lock(mutex_);
        owner_.reset();
    }
    // True when the ended document owned the running capture.
    bool document_ended(const std::string& window) {
        std::lock_guard lock(mutex_);
        ++documents_[window];
        if (!owner_ || owner_->window != window) return false;
        owner_.reset();
        return true;
    }

private:
    std::mutex mutex_;
    std::map<std::string, uint64_t, std::less<>> documents_;
    std::optional<PageDocument> owner_;
};

CaptureOwner& capture_owner() {
    static CaptureOwner owner;
    return owner;
}

// Cancels the capture on the blocking pool, as the cancel command does.
platform::Task<void> cancel_capture(platform::App& app) {
    if (auto cancelled = co_await ask_capture_thread(app.runtime(), kCaptureTask, cancel_request); cancelled)
        capture_running_flag() = false;
}

platform::Task<Result<Json>> start_capture(CommandContext context, PageDocument asking) {
    const auto args = contract::start_transcription_capture::decode(context.request);
    if (!args) co_return fail(args.error());
    auto name = microphone_name_argument(args->microphone_device);

    auto& running = capture_running_flag();
    if (running.exchange(true)) co_return fail("Audio capture is already running.");

    auto start = [host = context.app.services().audio, name, include = args->include_microphone](
                     const audio_capture::CaptureThread& thread) { return thread.start(host, name, include); };
    auto started = co_await ask_capture_thread(context.app.runtime(), kCaptureTask, std::move(start));
    if (!started) {
        running = false;
        co_return fail(started.error());
    }
    if (!capture_owner().started_by(asking)) {
        // Its page went while the capture started: nobody is left to read or stop it.
        co_await cancel_capture(context.app);
        co_return fail(kPageGone);
    }
    co_return start_info_json(*started);
}

uint64_t unix_milliseconds_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace

std::optional<std::string> microphone_name_argument(const std::optional<std::string>& given) {
    if (!given) return std::nullopt;
    const auto trimmed = platform::text_trim(*given);
    if (trimmed.empty() || trimmed.size() > kMicrophoneNameLimit) return std::nullopt;
    return std::string(trimmed);
}

platform::Task<Result<Json>> start_transcription_capture(CommandContext context) {
    const auto asking = capture_owner().current(context.request.window_label);
    return start_capture(std::move(context), asking);
}

void end_capture_of_document(platform::App& app, const std::string& window_label) {
    if (!capture_owner().document_ended(window_label)) return;
    platform::log_info(kAudioLogTarget, "[transcription] The page in window `{}` that started the audio capture is gone: stopping it",
                       window_label);
    app.spawn_task(cancel_capture(app));
}

// Served on the event loop: a drain takes microseconds, and the page asks fifty times a second,
// so the trips to the blocking pool and back cost more than the read itself.
Result<Json> read_transcription_chunks(CommandContext&) {
    try {
        auto chunks = audio_capture::drain_capture();
        if (!chunks) return fail(chunks.error());
        return Json(std::move(*chunks));
    } catch (const std::exception& error) {
        return fail(panicked(kCaptureTask, error.what()));
    }
}

platform::Task<Result<Json>> cancel_transcription_capture(CommandContext context) {
    auto cancelled = co_await ask_capture_thread(context.app.runtime(), kCaptureTask, cancel_request);
    if (!cancelled) co_return fail(cancelled.error());
    capture_running_flag() = false;
    capture_owner().stopped();
    co_return Json(nullptr);
}

platform::Task<Result<Json>> list_audio_input_devices(CommandContext context) {
    auto job = [host = context.app.services().audio] { return list_input_devices(host.get()); };
    co_return co_await run_blocking(context.app.runtime(), kDeviceTask, std::move(job));
}

platform::Task<Result<Json>> stop_transcription_capture(CommandContext context) {
    const auto args = contract::stop_transcription_capture::decode(context.request);
    if (!args) co_return fail(args.error());

    const auto cancelled = co_await ask_capture_thread(context.app.runtime(), kTranscriptionTask, cancel_request);
    if (!cancelled) co_return fail(cancelled.error());
    capture_running_flag() = false;
    capture_owner().stopped();

    const auto trimmed = platform::text_trim(args->live_transcript);
    if (trimmed.empty()) co_return fail("No speech was transcribed. Please try again and speak clearly.");
    platform::log_info(kAudioLogTarget, "[transcription] answering finalized transcript");
    const std::string kept = take_chars(trimmed, kTranscriptLimit);

    const auto token = context.state->require_auth_token();
    if (!token) co_return fail(token.error());
    const auto catalog = prompt_catalog();
    if (!catalog) co_return fail(catalog.error());
    auto instruction = system_instruction(*context.state, (*catalog)->system.transcription);
    if (!instruction) co_return fail(instruction.error());

    Json contents = history_contents(args->recent_context);
    contents.push_back(user_turn(Json::array({text_part(fill_template((*catalog)->tasks.transcript, {{"transcript", kept}}))})));
    const auto started = std::chrono::steady_clock::now();
    auto body = proxy_request_body("chat", std::move(contents), std::move(*instruction), std::nullopt);
    auto deliver = [channel = args->on_event](std::string_view piece) { send_text_piece(*channel, piece); };
    auto outcome = co_await stream_ai_request(*token, std::move(body), std::move(deliver));
    platform::log_info(kAiTarget, "[ai] live transcript answer: chars={} total={} ok={}", platform::utf8_char_count(kept),
                       format_elapsed(std::chrono::steady_clock::now() - started), outcome.succeeded());

    if (!outcome.succeeded()) co_return fail(std::move(outcome.text));
    co_return Json{{"text", std::move(outcome.text)}, {"timestamp", unix_milliseconds_now()}};
}

}  // namespace tesvar
