#include "base/json.hpp"

#include <fmt/format.h>

namespace tesvar::platform {

namespace {

// Brackets outside strings, deepest level; cheaper than a callback on every parsed value.
bool nesting_within(std::string_view text, size_t limit) {
    // Counts brackets only outside strings. A backslash skips the next character, so an escaped
    // quote does not end a string. Extra closers never drive the depth below zero, and mismatched
    // brackets are left for the parser to reject. Example, limit 2: "[[[" fails on the third
    // bracket.
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// Reads four hex digits starting at `at`, in either case; none when fewer than four remain or one
// is not hex. Example: "00e9" gives 0xE9.
std::optional<unsigned> hex4(std::string_view text, size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    unsigned value = 0;
    for (size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        value <<= 4;
        if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
    }
    return value;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// JavaScript strings may hold half of a surrogate pair, which JSON.stringify writes as an
// escape that strict JSON refuses: such an escape becomes U+FFFD. None when there is none.
std::optional<std::string> without_lone_surrogates(std::string_view text) {
    // `mended` stays empty until the first replacement, so text without lone surrogates is never
    // copied; `copied` marks how much of `text` has already been moved into it.
    std::optional<std::string> mended;
    size_t copied = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!in_string) {
            in_string = c == '"';
            continue;
        }
        if (c == '"') {
            in_string = false;
            continue;
        }
        if (c != '\\') continue;
        if (i + 1 < text.size() && text[i + 1] == 'u') {
            const auto unit = hex4(text, i + 2);
            if (unit && (is_high_surrogate(*unit) || is_low_surrogate(*unit))) {
                const bool paired = is_high_surrogate(*unit) && i + 12 <= text.size() && text.substr(i + 6, 2) == "\\u" &&
                                    hex4(text, i + 8).transform(is_low_surrogate).value_or(false);
                if (paired) {
                    // Together with the loop's ++i, this steps past the whole 12-character pair.
                    i += 11;
                    continue;
                }
                if (!mended) mended.emplace();
                mended->append(text.substr(copied, i - copied)).append("\\ufffd");
                copied = i + 6;
                i += 5;
                continue;
            }
        }
        ++i;  // the escaped character
    }
    if (mended) mended->append(text.substr(copied));
    return mended;
}

}  // namespace

// The depth check runs first, so text nested too deep is refused before the library parses it.
// Library parse errors come back as their message text.
Result<Json> json_parse(std::string_view text, size_t nesting_limit) {
    if (!nesting_within(text, nesting_limit)) return fail(fmt::format("the JSON nests deeper than {} levels", nesting_limit));
    const auto mended = without_lone_surrogates(text);
    try {
        return Json::parse(mended ? std::string_view(*mended) : text);
    } catch (const Json::exception& error) {
        return fail(error.what());
    }
}

// The SAX handler tracks depth and records each key seen at depth 1. A string or whole number
// counts only while depth is 1 and the current key is "key" or "id". If a member appears twice,
// the later one wins. A top-level array never matches, because no key is recorded.
std::optional<JsonMessageHead> json_message_head(std::string_view text) {
    // Events only: nothing is built, so any depth costs no stack.
    struct Head final : nlohmann::json_sax<Json> {
        JsonMessageHead head;
        bool found = false;
        size_t depth = 0;
        std::string member;  // the top-level member being read
        bool number(uint64_t value) {
            if (depth == 1 && member == "id") {
                head.id = value;
                found = true;
            }
            return true;
        }
        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        // Negative ids are ignored rather than wrapped to a huge unsigned value.
        bool number_integer(int64_t value) override { return value >= 0 ? number(static_cast<uint64_t>(value)) : true; }
        bool number_unsigned(uint64_t value) override { return number(value); }
        // A float counts as an id only when it is a whole number from 0 up to 2^53. Example: 42.0
        // gives 42, while 1.5 and 1e300 are skipped.
        bool number_float(double value, const std::string&) override {
            return value >= 0 && value < 9007199254740992.0 && value == static_cast<double>(static_cast<uint64_t>(value))
                       ? number(static_cast<uint64_t>(value))
                       : true;
        }
        bool string(std::string& value) override {
            if (depth == 1 && member == "key") head.key = value;
            return true;
        }
        bool binary(Json::binary_t&) override { return true; }
        bool start_object(size_t) override {
            ++depth;
            return true;
        }
        bool key(std::string& name) override {
            if (depth == 1) member = name;
            return true;
        }
        bool end_object() override {
            --depth;
            return true;
        }
        bool start_array(size_t) override {
            ++depth;
            return true;
        }
        bool end_array() override {
            --depth;
            return true;
        }
        // Returning false stops the walk at the first error, but values read before it stay. A
        // message cut short after its id still yields a head.
        bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
    } sax;
    const auto mended = without_lone_surrogates(text);
    const std::string_view readable = mended ? std::string_view(*mended) : text;
    (void)Json::sax_parse(readable.begin(), readable.end(), &sax);
    if (!sax.found) return std::nullopt;
    return sax.head;
}

// An indent of -1 gives compact output. The replace handler writes U+FFFD for invalid UTF-8
// instead of throwing.
std::string json_serialize(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace tesvar::platform
