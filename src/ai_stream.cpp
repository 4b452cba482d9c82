#include "ai_stream.hpp"

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace tesvar {

using namespace platform;
using Json = nlohmann::json;

// ---- streamed answers ---------------------------------------------------------------------------

namespace {

// The common event `{"t":"..."}` (compact, as the proxy writes it) read without building a JSON
// value. Answers false whenever the text is anything else (spaces, other keys, surrogate
// escapes, bad syntax); the full parser then decides, so both paths agree on every input.
bool read_piece_fast(std::string_view json, std::string& piece) {
    constexpr std::string_view kOpen = "{\"t\":\"";
    if (json.size() < kOpen.size() + 2 || !json.starts_with(kOpen) || !json.ends_with("\"}")) return false;
    const std::string_view text = json.substr(kOpen.size(), json.size() - kOpen.size() - 2);
    piece.clear();
    size_t i = 0;
    while (i < text.size()) {
        size_t plain = i;
        while (plain < text.size() && text[plain] != '"' && text[plain] != '\\' &&
               static_cast<unsigned char>(text[plain]) >= 0x20)
            ++plain;
        piece.append(text.data() + i, plain - i);
        if (plain == text.size()) break;
        if (text[plain] != '\\' || plain + 1 >= text.size()) return false;  // a quote or a control character
        const char escaped = text[plain + 1];
        i = plain + 2;
        switch (escaped) {
            case '"': piece.push_back('"'); break;
            case '\\': piece.push_back('\\'); break;
            case '/': piece.push_back('/'); break;
            case 'b': piece.push_back('\b'); break;
            case 'f': piece.push_back('\f'); break;
            case 'n': piece.push_back('\n'); break;
            case 'r': piece.push_back('\r'); break;
            case 't': piece.push_back('\t'); break;
            case 'u': {
                if (i + 4 > text.size()) return false;
                uint32_t code = 0;
                for (size_t k = 0; k < 4; ++k) {
                    const char h = text[i + k];
                    code <<= 4;
                    if (h >= '0' && h <= '9') code |= static_cast<uint32_t>(h - '0');
                    else if (h >= 'a' && h <= 'f') code |= static_cast<uint32_t>(h - 'a' + 10);
                    else if (h >= 'A' && h <= 'F') code |= static_cast<uint32_t>(h - 'A' + 10);
                    else return false;
                }
                if (code >= 0xD800 && code <= 0xDFFF) return false;
                utf8_append(piece, code);
                i += 4;
                break;
            }
            default: return false;
        }
    }
    return true;
}

}  // namespace

void parse_stream_line(std::string_view event_text, std::string& answer, std::optional<std::string>& remembered_error,
                       const PieceSink& deliver) {
    const auto line = text_trim(event_text);
    if (!line.starts_with("data:")) return;
    const auto payload = text_trim(line.substr(5));
    if (payload.empty() || payload == "[DONE]") return;

    thread_local std::string piece;
    if (read_piece_fast(payload, piece)) {
        if (piece.empty()) return;
        answer += piece;
        deliver(piece);
        return;
    }
    auto value = json_parse(payload);
    if (!value || !value->is_object()) return;
    if (const auto error = value->find("error"); error != value->end() && error->is_string()) {
        remembered_error = error->get<std::string>();
        return;
    }
    const auto text = value->find("t");
    if (text == value->end() || !text->is_string()) return;
    const auto& t = text->get_ref<const std::string&>();
    if (t.empty()) return;
    answer += t;
    deliver(t);
}

void AiStreamParser::handle(std::string_view event_bytes) {
    if (utf8_valid(event_bytes)) {
        parse_stream_line(event_bytes, answer_, remembered_error_, deliver_);
    } else {
        parse_stream_line(utf8_lossy(event_bytes), answer_, remembered_error_, deliver_);
    }
}

size_t AiStreamParser::split(std::string_view data, size_t search_from) {
    size_t start = 0;
    for (size_t end = data.find("\n\n", search_from); end != std::string_view::npos; end = data.find("\n\n", start)) {
        handle(data.substr(start, end + 2 - start));
        start = end + 2;
    }
    return start;
}

void AiStreamParser::feed(std::string_view chunk) {
    if (chunk.empty()) return;
    if (buffer_.empty()) {
        // Complete events are read straight from the chunk; only the unfinished tail is kept.
        const size_t used = split(chunk, 0);
        buffer_.assign(chunk.substr(used));
        return;
    }
    // The buffer held no LF LF, but its last byte may pair with the chunk's first.
    const size_t search_from = buffer_.size() - 1;
    buffer_.append(chunk);
    const size_t used = split(buffer_, search_from);
    buffer_.erase(0, used);
}

void AiStreamParser::finish() {
    if (buffer_.empty()) return;
    const std::string rest = std::exchange(buffer_, {});
    const std::string text = utf8_valid(rest) ? rest : utf8_lossy(rest);
    if (!text_trim(text).empty()) parse_stream_line(text, answer_, remembered_error_, deliver_);
}

bool is_rate_limited(std::string_view text) {
    if (text.find("429") != std::string_view::npos) return true;
    // Lower-casing beyond ASCII cannot produce these words (U+0130 brings a combining dot along,
    // U+212A turns into a 'k' none of them has), so ASCII lower-casing decides the same.
    const std::string lower = ascii_lower(text);
    for (const std::string_view needle : {"too many requests", "quota", "rate limit", "ratelimit"})
        if (lower.find(needle) != std::string::npos) return true;
    return false;
}


AiStreamOutcome decide_stream_outcome(AiStreamParser& parser, const PieceSink& deliver) {
    const auto& error = parser.remembered_error();
    if (!error) return {AiStreamEnd::complete, std::move(parser.answer())};
    if (is_rate_limited(*error) || parser.answer().empty()) return {AiStreamEnd::failed, *error};
    log_warn(kAiTarget, "[ai] Stream ended early; marking partial response. Cause: {}", *error);
    parser.answer() += kPartialAnswerMarker;
    deliver(kPartialAnswerMarker);
    return {AiStreamEnd::partial, std::move(parser.answer())};
}

}  // namespace tesvar
