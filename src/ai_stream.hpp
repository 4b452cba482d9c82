#pragma once
// The streamed answer of the AI proxy: `data:` events split at blank lines across chunks, each
// a piece of text or an error, and the complete / partial / failed outcome at the end.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tesvar {

inline constexpr std::string_view kAiTarget = "tesvar_lib::ai";
inline constexpr std::string_view kPartialAnswerMarker =
    "\n\n_Answer ended early because the AI connection was interrupted._";

// ---- streamed answers ---------------------------------------------------------------------------

using PieceSink = std::function<void(std::string_view piece)>;

// What one event's JSON (the text after `data:`) carries for the answer: a piece of text
// (possibly empty), an error text, or nothing (not an object, neither member a string).
// An `error` string wins over `t`.
enum class StreamEventKind { nothing, piece, error };

// Reads any event shape in one pass; the rare text it cannot settle goes to the full reader,
// so the result is always that of read_stream_event_full. `text` receives the piece or error.
StreamEventKind read_stream_event(std::string_view json, std::string& text);
// The same through the full JSON reader alone.
StreamEventKind read_stream_event_full(std::string_view json, std::string& text);

// Handles one event: a `data:` line whose JSON carries `t` (a piece) or `error`.
void parse_stream_line(std::string_view event_text, std::string& answer, std::optional<std::string>& remembered_error,
                       const PieceSink& deliver);

// Splits a streamed body into events at LF LF on the raw bytes, across chunk boundaries, and
// decodes each event as lossy UTF-8. Work per chunk is proportional to the chunk.
class AiStreamParser {
public:
    explicit AiStreamParser(PieceSink deliver) : deliver_(std::move(deliver)) {}

    void feed(std::string_view chunk);
    void finish();  // the end of the body: the unfinished event, if any, counts

    const std::string& answer() const { return answer_; }
    std::string& answer() { return answer_; }
    const std::optional<std::string>& remembered_error() const { return remembered_error_; }

private:
    size_t split(std::string_view data, size_t search_from);
    void handle(std::string_view event_bytes);

    PieceSink deliver_;
    std::string buffer_;  // the unfinished event
    std::string answer_;
    std::optional<std::string> remembered_error_;
};

enum class AiStreamEnd { complete, partial, failed, stopped };

struct AiStreamOutcome {
    AiStreamEnd end = AiStreamEnd::failed;
    std::string text;  // the answer (complete, partial with the marker), or the error text
    bool succeeded() const { return end == AiStreamEnd::complete || end == AiStreamEnd::partial; }
};

// Whether an error text tells of rate limiting or an exhausted quota.
bool is_rate_limited(std::string_view text);

// The end of a stream: a remembered error fails it when rate limiting or when no text came,
// otherwise marks the answer partial (the marker is appended and delivered).
AiStreamOutcome decide_stream_outcome(AiStreamParser& parser, const PieceSink& deliver);

}  // namespace tesvar
