// The AI proxy's streamed body: split at LF LF across any chunking, each event decoded as
// lossy UTF-8 and read by parse_stream_line. Cutting the body into chunks never changes what
// is delivered, the pieces always add up to the answer, and the one-pass reader of an event's
// JSON agrees with the full JSON reader on every text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai_commands.hpp"
#include "fuzz_check.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

using namespace tesvar;
using namespace tesvar::platform;

namespace {

struct Received {
    std::vector<std::string> pieces;
    std::string answer;
    std::optional<std::string> error;
    bool operator==(const Received&) const = default;
};

Received parse_in_chunks(std::string_view body, const std::vector<size_t>& cuts) {
    Received received;
    AiStreamParser parser([&](std::string_view piece) { received.pieces.emplace_back(piece); });
    size_t at = 0;
    for (size_t cut : cuts) {
        const size_t length = std::min(cut, body.size() - at);
        parser.feed(body.substr(at, length));
        at += length;
    }
    parser.feed(body.substr(at));
    parser.finish();
    received.answer = parser.answer();
    received.error = parser.remembered_error();
    return received;
}

// What the full JSON reader makes of one `data:` line.
Received read_with_json(std::string_view event) {
    Received expected;
    const auto line = text_trim(event);
    if (!line.starts_with("data:")) return expected;
    const auto payload = text_trim(line.substr(5));
    if (payload.empty() || payload == "[DONE]") return expected;
    const auto value = json_parse(payload);
    if (!value || !value->is_object()) return expected;
    if (const auto error = value->find("error"); error != value->end() && error->is_string()) {
        expected.error = error->get<std::string>();
        return expected;
    }
    const auto text = value->find("t");
    if (text == value->end() || !text->is_string() || text->get_ref<const std::string&>().empty()) return expected;
    expected.answer = text->get<std::string>();
    expected.pieces.push_back(expected.answer);
    return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    std::vector<size_t> cuts;
    const size_t count = provider.ConsumeIntegralInRange<size_t>(0, 16);
    for (size_t i = 0; i < count; ++i) cuts.push_back(provider.ConsumeIntegralInRange<size_t>(0, 64));
    const std::string body = provider.ConsumeRemainingBytesAsString();

    const Received whole = parse_in_chunks(body, {});
    const Received chunked = parse_in_chunks(body, cuts);
    FUZZ_CHECK(whole == chunked);
    std::string joined;
    for (const auto& piece : whole.pieces) {
        FUZZ_CHECK(!piece.empty());
        joined += piece;
    }
    FUZZ_CHECK(joined == whole.answer);
    FUZZ_CHECK(utf8_valid(whole.answer));

    // The whole input as one event's JSON, through the one-pass reader and the full one.
    std::string fast = "stale", full = "stale";
    const StreamEventKind fast_kind = read_stream_event(body, fast);
    FUZZ_CHECK(fast_kind == read_stream_event_full(body, full));
    FUZZ_CHECK(fast_kind == StreamEventKind::nothing || fast == full);

    // One event on its own, through both readers.
    if (utf8_valid(body)) {
        Received single;
        parse_stream_line(body, single.answer, single.error, [&](std::string_view piece) { single.pieces.emplace_back(piece); });
        FUZZ_CHECK(single == read_with_json(body));
    }
    return 0;
}
