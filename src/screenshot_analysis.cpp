/*
 * Runs one AI image analysis over the queued screenshots and streams the answer to the page as
 * app-wide events. process_screenshots claims the shared in-flight flag through InFlight and takes
 * a snapshot of the queue. It reads those files into Base64 inline image parts, sending exact byte
 * duplicates once, builds the system instruction from the prompt catalog and awaits
 * stream_ai_request. Only after a non-empty answer are the snapshot's paths taken off the queue,
 * their files deleted and solution_success emitted. After the token check, any failure emits
 * solution_error and leaves queue and files as they were. Every handled case answers {success,
 * reason}.
 */
#include "screenshot_analysis.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ai_commands.hpp"
#include "base/encoding.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "prompts.hpp"

namespace tesvar {

using namespace platform;

namespace {

// A null reason becomes JSON null, which is how a success is answered.
Json outcome(bool success, const char* reason) {
    return Json{{"success", success}, {"reason", reason ? Json(reason) : Json(nullptr)}};
}

// Holds the in-flight flag from its claim to the end of the call, however it ends (a task
// dropped while it waits for the AI included).
class InFlight {
public:
    // compare_exchange_strong sets the flag only when it is still false, so while one call holds
    // the flag every other call fails to claim it.
    explicit InFlight(std::atomic<bool>& flag) : flag_(flag) {
        bool expected = false;
        claimed_ = flag_.compare_exchange_strong(expected, true);
    }
    // Only the claimer clears the flag; a refused call must not release the flag that the running
    // analysis holds.
    ~InFlight() {
        if (claimed_) flag_.store(false);
    }
    // A copy would clear the same claim twice, once from each destructor.
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    bool claimed() const { return claimed_; }

private:
    std::atomic<bool>& flag_;
    bool claimed_ = false;
};

// The result of reading the queued files: one inline-data part per distinct file, the count of
// files skipped as duplicates, one error text per unreadable file, and the total Base64 size for
// the log.
struct ReadImages {
    std::vector<Json> parts;
    uint64_t duplicates = 0;
    std::vector<std::string> errors;
    uint64_t payload_bytes = 0;  // of the parts' Base64 texts
};

// The queued files in order; a file whose bytes equal an earlier one's is sent once.
ReadImages read_images(const std::vector<std::string>& paths) {
    ReadImages read;
    std::vector<std::string> kept;
    for (const auto& path : paths) {
        auto bytes = file_read(path);
        if (!bytes) {
            // An unreadable file is recorded and skipped; the remaining files are still read.
            read.errors.push_back(fmt::format("{}: {}", path_to_text_lossy(path), bytes.error()));
            continue;
        }
        // Compares whole byte contents with every file kept so far. For example, with queued a, b,
        // c where c has a's bytes, the parts are a and b and duplicates is 1.
        if (std::find(kept.begin(), kept.end(), *bytes) != kept.end()) {
            ++read.duplicates;
            continue;
        }
        std::string data = base64_encode_standard(*bytes);
        // Counts Base64 characters, roughly 4/3 of the PNG size, and is used only in the log line.
        read.payload_bytes += data.size();
        read.parts.push_back(Json{{"inlineData", {{"data", std::move(data)}, {"mimeType", "image/png"}}}});
        kept.push_back(std::move(*bytes));
    }
    return read;
}

Json texts_of(const std::vector<std::string>& paths) {
    Json texts = Json::array();
    for (const auto& path : paths) texts.push_back(path_to_text_lossy(path));
    return texts;
}

}  // namespace

Task<Result<Json>> process_screenshots(CommandContext context) {
    auto args = contract::process_screenshots::decode(context.request);
    if (!args) co_return fail(args.error());
    const std::string& session_id = args->session_id;
    App& app = context.app;
    AppState& state = *context.state;

    // The guard lives in the coroutine frame, so the flag is released however the task ends,
    // including while it awaits the AI.
    InFlight in_flight(state.screenshot_analysis_in_flight);
    if (!in_flight.claimed()) {
        log_debug(kAiTarget, "[ai] Ignoring analyze request — one is already in flight");
        co_return outcome(false, "already_in_flight");
    }
    // The snapshot is a value. Screenshots queued while the request runs are not in it, so they
    // survive the erase below.
    const std::vector<std::string> consumed = state.screenshot_queue.get();
    if (consumed.empty()) {
        app.emit_event(contract::events::processing_no_screenshots, Json(nullptr));
        co_return outcome(false, "empty_queue");
    }
    auto solution_error = [&](std::string_view text) {
        app.emit_event(contract::events::solution_error, Json{{"session_id", session_id}, {"error", text}});
    };
    auto token = state.require_auth_token();
    if (!token) {
        solution_error(token.error());
        co_return outcome(false, "not_authenticated");
    }

    ReadImages images = read_images(consumed);
    // The collected errors are reported only when no file at all could be read.
    if (images.parts.empty()) {
        solution_error(fmt::format("Failed to read screenshot(s): {}", fmt::join(images.errors, "; ")));
        co_return outcome(false, "unreadable_images");
    }
    // Counts distinct images sent, not queued files. For example, three queued files with one
    // duplicate give 2, which still adds the multi-image note.
    const uint64_t shots = images.parts.size();
    if (images.duplicates > 0) log_info(kAiTarget, "[ai] omitted {} exact duplicate screenshot(s)", images.duplicates);

    auto catalog = prompt_catalog();
    if (!catalog) {
        solution_error(catalog.error());
        co_return outcome(false, "ai_error");
    }
    std::string mode = (*catalog)->system.image;
    // With two or more images, the catalog's multi-image note is filled with image_count and
    // appended on its own line. A note that fills to empty adds nothing.
    if (shots >= 2) {
        const std::string count = std::to_string(shots);
        const std::string note = fill_template((*catalog)->tasks.multi_image_note, {{"image_count", count}});
        if (!note.empty()) mode += "\n" + note;
    }
    auto instruction = system_instruction(state, mode);
    if (!instruction) {
        solution_error(instruction.error());
        co_return outcome(false, "ai_error");
    }

    // The history from recent_context comes first, and the image turn is appended as the last user
    // turn.
    app.emit_event(contract::events::initial_start, Json{{"session_id", session_id}});
    Json contents = history_contents(args->recent_context);
    contents.push_back(user_turn(Json(std::move(images.parts))));
    const auto started = std::chrono::steady_clock::now();
    auto answer = co_await stream_ai_request(
        *token, proxy_request_body("image", std::move(contents), std::move(*instruction), std::nullopt),
        [&](std::string_view piece) {
            // Each streamed piece is sent as the problem statement, with empty structured fields.
            app.emit_event(contract::events::problem_extracted, Json{{"session_id", session_id},
                                                     {"problem_statement", piece},
                                                     {"input_format", Json::object()},
                                                     {"output_format", Json::object()},
                                                     {"constraints", Json::array()},
                                                     {"test_cases", Json::array()}});
        });
    // An answer without any text is no answer: the screenshots stay for another try.
    if (answer.succeeded() && text_trim(answer.text).empty()) answer = {AiStreamEnd::failed, std::string(kEmptyAnalysis)};
    log_info(kAiTarget, "[ai] image: {} shot(s) payload={}KB total={} ok={}", shots, images.payload_bytes / 1024,
             format_elapsed(std::chrono::steady_clock::now() - started), answer.succeeded());

    // On failure, the queue and the files stay as they were, so the next request retries the same
    // shots.
    if (!answer.succeeded()) {
        solution_error(answer.text);
        co_return outcome(false, "ai_error");
    }
    state.screenshot_queue.with([&](std::vector<std::string>& queue) {
        // Only the snapshot's paths are erased, under the queue's own access, so newer paths stay
        // queued.
        std::erase_if(queue, [&](const std::string& path) {
            return std::find(consumed.begin(), consumed.end(), path) != consumed.end();
        });
    });
    // A file that cannot be deleted is only logged; its path is already off the queue.
    for (const auto& path : consumed)
        if (auto removed = file_remove(path); !removed)
            log_debug(kAiTarget, "[ai] Could not delete analyzed screenshot {}: {}", path_to_text_lossy(path), removed.error());
    // The answer text goes out as both code and problem statement. consumed_paths tells the page
    // which shots were used.
    app.emit_event(contract::events::solution_success, Json{{"session_id", session_id},
                                            {"solution", {{"code", answer.text}}},
                                            {"problem_statement", answer.text},
                                            {"suggested_responses", Json::array()},
                                            {"consumed_paths", texts_of(consumed)}});
    co_return outcome(true, nullptr);
}

}  // namespace tesvar
