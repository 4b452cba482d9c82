#include "ai_stream.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace tesvar {

using namespace platform;
using Json = nlohmann::json;

// ---- streamed answers ---------------------------------------------------------------------------

namespace {

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_space(std::string_view s, size_t& at) {
    while (at < s.size() && json_space(s[at])) ++at;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The code unit of four hex digits at `at`, or -1.
long hex4_at(std::string_view s, size_t at) {
    if (at + 4 > s.size()) return -1;
    long unit = 0;
    for (size_t i = at; i < at + 4; ++i) {
        const char h = s[i];
        unit <<= 4;
        if (is_digit(h)) unit |= h - '0';
        else if (h >= 'a' && h <= 'f') unit |= h - 'a' + 10;
        else if (h >= 'A' && h <= 'F') unit |= h - 'A' + 10;
        else return -1;
    }
    return unit;
}

constexpr auto kPlainByte = [] {
    std::array<bool, 256> plain{};
    for (unsigned c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
}();

// The end of the run of plain text at `at`: printable ASCII other than a quote or a backslash.
size_t skip_plain(std::string_view s, size_t at) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    // Eight bytes at a time: a zero byte of (block ^ quote) is a quote, and so on.
    while (at + 8 <= s.size()) {
        uint64_t block;
        std::memcpy(&block, s.data() + at, 8);
        const uint64_t quote = block ^ (kOnes * '"'), slash = block ^ (kOnes * '\\');
        const uint64_t special = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((block - kOnes * 0x20) & ~block) | block;
        if (special & kHighs) break;
        at += 8;
    }
    while (at < s.size() && kPlainByte[static_cast<unsigned char>(s[at])]) ++at;
    return at;
}

// A JSON string as it stands between its quotes.
struct RawString {
    std::string_view bytes;
    bool escaped = false;
};

// Moves past the string whose opening quote is at `at`, appending its text to `text` when
// given. False for whatever the full reader refuses or mends: a control character, a bad
// escape, half of a surrogate pair, invalid UTF-8.
bool scan_string(std::string_view s, size_t& at, RawString& out, std::string* text = nullptr) {
    const size_t begin = ++at;
    bool escaped = false;
    for (;;) {
        const size_t plain = at;
        at = skip_plain(s, at);
        if (text && at > plain) text->append(s.data() + plain, at - plain);
        if (at >= s.size()) return false;
        const auto c = static_cast<unsigned char>(s[at]);
        if (c == '"') {
            out = {s.substr(begin, at - begin), escaped};
            ++at;
            return true;
        }
        if (c >= 0x80) {
            const size_t from = at;
            if (!utf8_next(s, at)) return false;
            if (text) text->append(s.data() + from, at - from);
            continue;
        }
        if (c != '\\' || at + 1 >= s.size()) return false;
        escaped = true;
        const char escape = s[at + 1];
        char plain_char = 0;
        switch (escape) {
            case '"': case '\\': case '/': plain_char = escape; break;
            case 'b': plain_char = '\b'; break;
            case 'f': plain_char = '\f'; break;
            case 'n': plain_char = '\n'; break;
            case 'r': plain_char = '\r'; break;
            case 't': plain_char = '\t'; break;
            case 'u': {
                const long unit = hex4_at(s, at + 2);
                if (unit < 0) return false;
                if (unit < 0xD800 || unit > 0xDFFF) {
                    if (text) utf8_append(*text, static_cast<char32_t>(unit));
                    at += 6;
                    continue;
                }
                if (unit > 0xDBFF || at + 12 > s.size() || s[at + 6] != '\\' || s[at + 7] != 'u') return false;
                const long low = hex4_at(s, at + 8);
                if (low < 0xDC00 || low > 0xDFFF) return false;
                if (text) utf8_append(*text, static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                at += 12;
                continue;
            }
            default: return false;
        }
        if (text) text->push_back(plain_char);
        at += 2;
    }
}

// Whether a number of JSON's grammar lies beyond a double's range: the full reader refuses one
// too large (1e400) and reads one too small as zero, so both are left to it.
bool beyond_double(std::string_view number) {
    double value = 0;
    return std::from_chars(number.data(), number.data() + number.size(), value).ec == std::errc::result_out_of_range;
}

bool skip_number(std::string_view s, size_t& at) {
    const auto digits = [&] {
        const size_t from = at;
        while (at < s.size() && is_digit(s[at])) ++at;
        return at > from;
    };
    const size_t begin = at;
    if (at < s.size() && s[at] == '-') ++at;
    if (at < s.size() && s[at] == '0') ++at;
    else if (!digits()) return false;
    if (at < s.size() && s[at] == '.' && (++at, !digits())) return false;
    size_t exponent_digits = 0;
    if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
        ++at;
        if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
        const size_t from = at;
        if (!digits()) return false;
        exponent_digits = at - from;
    }
    // Up to 200 characters with an exponent of at most two digits stay within 1e±299.
    return !((exponent_digits > 2 || at - begin > 200) && beyond_double(s.substr(begin, at - begin)));
}

enum class Member { t, error, other };

// A member's name and its colon, white space around them skipped: which member it names.
std::optional<Member> read_key(std::string_view s, size_t& at) {
    skip_space(s, at);
    if (at >= s.size() || s[at] != '"') return std::nullopt;
    const size_t quote = at;
    RawString key;
    if (!scan_string(s, at, key)) return std::nullopt;
    std::string_view name = key.bytes;
    thread_local std::string decoded;
    if (key.escaped) {  // rare: read again for its text
        size_t again = quote;
        decoded.clear();
        (void)scan_string(s, again, key, &decoded);
        name = decoded;
    }
    skip_space(s, at);
    if (at >= s.size() || s[at] != ':') return std::nullopt;
    ++at;
    skip_space(s, at);
    return name == "t" ? Member::t : name == "error" ? Member::error : Member::other;
}

// Moves past one value at `at` inside `depth` open levels, checking it as the full reader does;
// false also past the nesting limit.
bool skip_value(std::string_view s, size_t& at, size_t depth) {
    std::array<char, kJsonNestingLimit> closers{};  // of the containers opened here
    size_t open = 0;
    for (;;) {
        skip_space(s, at);
        if (at >= s.size()) return false;
        const char c = s[at];
        bool value_done = true;
        if (c == '{' || c == '[') {
            if (depth + open + 1 > kJsonNestingLimit) return false;
            closers[open++] = c == '{' ? '}' : ']';
            ++at;
            skip_space(s, at);
            if (at < s.size() && s[at] == closers[open - 1]) {
                ++at;
                --open;
            } else {
                if (c == '{' && !read_key(s, at)) return false;
                value_done = false;  // its first member follows
            }
        } else if (c == '"') {
            RawString ignored;
            if (!scan_string(s, at, ignored)) return false;
        } else if (c == 't' || c == 'f' || c == 'n') {
            const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
            if (s.substr(at, word.size()) != word) return false;
            at += word.size();
        } else if (!skip_number(s, at)) {
            return false;
        }
        // After a value: close what ends here, up to the next member or element.
        while (value_done) {
            if (open == 0) return true;
            skip_space(s, at);
            if (at >= s.size()) return false;
            if (s[at] == closers[open - 1]) {
                ++at;
                --open;
                continue;
            }
            if (s[at] != ',') return false;
            ++at;
            if (closers[open - 1] == '}' && !read_key(s, at)) return false;
            value_done = false;
        }
    }
}

// What an event's JSON says, read in one pass over the text without building a value: any
// object, its members in any order, with white space anywhere. None for the rare text whose
// reading takes the full reader (invalid JSON, lone surrogates, a non-object, deep nesting).
// As the full reader, a later member of the same name replaces an earlier one.
std::string& error_text() {
    thread_local std::string text;
    return text;
}

std::optional<StreamEventKind> read_event_fast(std::string_view s, std::string& text) {
    if (s.empty() || s[0] != '{') return std::nullopt;
    bool piece = false, error = false;  // the last member of that name is a string
    size_t at = 1;
    // The proxy's own form `{"t":"..."}` starts with the member it is read for.
    const bool compact = s.starts_with(R"({"t":)");
    if (compact) at = 5;
    skip_space(s, at);
    if (!compact && at < s.size() && s[at] == '}') {
        ++at;
    } else {
        for (bool first = true;; first = false) {
            Member member = Member::t;
            if (!first || !compact) {
                const auto key = read_key(s, at);
                if (!key) return std::nullopt;
                member = *key;
            }
            RawString value;
            if (member == Member::t && at < s.size() && s[at] == '"') {
                text.clear();
                if (!scan_string(s, at, value, &text)) return std::nullopt;
                piece = true;
            } else if (member == Member::error && at < s.size() && s[at] == '"') {
                error_text().clear();
                if (!scan_string(s, at, value, &error_text())) return std::nullopt;
                error = true;
            } else {
                if (!skip_value(s, at, 1)) return std::nullopt;
                if (member == Member::t) piece = false;
                if (member == Member::error) error = false;
            }
            skip_space(s, at);
            if (at >= s.size()) return std::nullopt;
            if (s[at] == '}') {
                ++at;
                break;
            }
            if (s[at] != ',') return std::nullopt;
            ++at;
        }
    }
    skip_space(s, at);
    if (at != s.size()) return std::nullopt;
    if (error) {
        text = error_text();
        return StreamEventKind::error;
    }
    return piece ? StreamEventKind::piece : StreamEventKind::nothing;
}

}  // namespace

StreamEventKind read_stream_event_full(std::string_view json, std::string& text) {
    auto value = json_parse(json);
    if (!value || !value->is_object()) return StreamEventKind::nothing;
    if (const auto error = value->find("error"); error != value->end() && error->is_string()) {
        text = error->get<std::string>();
        return StreamEventKind::error;
    }
    const auto piece = value->find("t");
    if (piece == value->end() || !piece->is_string()) return StreamEventKind::nothing;
    text = piece->get<std::string>();
    return StreamEventKind::piece;
}

StreamEventKind read_stream_event(std::string_view json, std::string& text) {
    if (const auto kind = read_event_fast(json, text)) return *kind;
    return read_stream_event_full(json, text);
}

void parse_stream_line(std::string_view event_text, std::string& answer, std::optional<std::string>& remembered_error,
                       const PieceSink& deliver) {
    const auto line = text_trim(event_text);
    if (!line.starts_with("data:")) return;
    const auto payload = text_trim(line.substr(5));
    if (payload.empty() || payload == "[DONE]") return;

    thread_local std::string text;
    switch (read_stream_event(payload, text)) {
        case StreamEventKind::error: remembered_error = text; return;
        case StreamEventKind::piece:
            if (text.empty()) return;
            answer += text;
            deliver(text);
            return;
        case StreamEventKind::nothing: return;
    }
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
