// The pieces of the AI client that need no server: event splitting and reading, the outcome
// of a stream, request parts and texts.
#include <gtest/gtest.h>

#include <vector>

#include "ai_commands.hpp"
#include "host/command_args.hpp"
#include "prompts.hpp"

namespace tesvar {
namespace {

using namespace std::chrono_literals;

// Pieces delivered to the sink in order, beside the outcome decided once the body has ended.
struct Streamed {
    std::vector<std::string> pieces;
    AiStreamOutcome outcome;
};

// Feeds `chunks` in order, then ends the body.
Streamed stream_chunks(const std::vector<std::string>& chunks) {
    Streamed result;
    // The same sink serves the parser and decide_stream_outcome. The outcome step can add a piece
    // of its own, such as the partial-answer marker.
    PieceSink deliver = [&](std::string_view piece) { result.pieces.emplace_back(piece); };
    AiStreamParser parser(deliver);
    for (const auto& chunk : chunks) parser.feed(chunk);
    // Ends the body, so the fixture's last event, which lacks its blank line, is still read and
    // gives "end".
    parser.finish();
    // Decides the outcome from what the parser gathered (text, the last error); this may deliver
    // the marker through the sink.
    result.outcome = decide_stream_outcome(parser, deliver);
    return result;
}

// The whole body arrives as a single chunk.
Streamed stream_body(const std::string& body) { return stream_chunks({body}); }

// Events of every kind, a character of two and one of four bytes, and a last event without
// its blank line.
const std::string kFixture =
    "data: {\"t\":\"Hel\"}\n\n"
    "event: message\ndata: {\"t\":\"ignored\"}\n\n"
    "data: {\"t\":\"l\xC3\xA9 \xF0\x9F\x98\x80\"}\n\n"
    ": comment\n\n"
    "data: not json\n\n"
    "data: {\"t\":\"\"}\n\n"
    "data: {\"other\":1}\n\n"
    "data:{\"t\":\"\\n\\u00e9\"}  \n\n"
    "data: [DONE]\n\n"
    "data: {\"t\":\"end\"}";
// Only four events give pieces. The event carrying an "event:" line, the comment, the non-JSON
// data, the empty "t", the event without "t" and [DONE] give none. "data:" with no space and with
// trailing spaces still reads. [DONE] does not stop reading, so "end" after it is delivered and
// the outcome is complete.
const std::vector<std::string> kFixturePieces = {"Hel", "l\xC3\xA9 \xF0\x9F\x98\x80", "\n\xC3\xA9", "end"};

TEST(AiStreamParser, SameResultWhereverTheChunksAreCut) {
    const auto whole = stream_body(kFixture);
    ASSERT_EQ(whole.pieces, kFixturePieces);
    EXPECT_EQ(whole.outcome.end, AiStreamEnd::complete);
    // Both bounds run up to size, so empty first and last chunks are tried too. Every pair of cut
    // points gives three chunks that must parse the same as the whole body, whether a cut falls
    // inside "data:", inside the blank line or between the bytes of a character.
    for (size_t first = 0; first <= kFixture.size(); ++first) {
        for (size_t second = first; second <= kFixture.size(); ++second) {
            const auto cut = stream_chunks(
                {kFixture.substr(0, first), kFixture.substr(first, second - first), kFixture.substr(second)});
            ASSERT_EQ(cut.pieces, kFixturePieces) << "cut at " << first << " and " << second;
            // The outcome text is the pieces joined. The literal is split into adjacent parts only
            // to keep the hex escapes separate from the text that follows.
            ASSERT_EQ(cut.outcome.text, "Hel" "l\xC3\xA9 \xF0\x9F\x98\x80" "\n\xC3\xA9" "end");
        }
    }
    std::vector<std::string> bytes;
    // One chunk per byte: the most cuts possible, which a two-cut split cannot reach.
    for (const char c : kFixture) bytes.emplace_back(1, c);
    EXPECT_EQ(stream_chunks(bytes).pieces, kFixturePieces);
}

TEST(AiStreamParser, OutcomesOfWholeStreams) {
    // The marker is copied into a string so the expected texts can be built with +.
    const std::string marker(kPartialAnswerMarker);
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> pieces;
        AiStreamEnd end;
        std::string text;
    };
    // "\xFF" "b" is split because b is a hex digit and would otherwise join the escape. CR LF does
    // not count as an event boundary, so such a body is one event that cannot be read. Only the
    // last error decides the outcome. Invalid bytes become U+FFFD (EF BF BD), and leading NBSP or
    // trailing ideographic space around a line is trimmed.
    const Case cases[] = {
        {"pieces then done", "data: {\"t\":\"Hel\"}\n\ndata: {\"t\":\"lo\"}\n\ndata: [DONE]\n\n", {"Hel", "lo"},
         AiStreamEnd::complete, "Hello"},
        {"CR LF framing is one unreadable event", "data: {\"t\":\"a\"}\r\n\r\ndata: {\"t\":\"b\"}\r\n\r\n", {},
         AiStreamEnd::complete, ""},
        {"empty body", "", {}, AiStreamEnd::complete, ""},
        {"error after text", "data: {\"t\":\"Hi\"}\n\ndata: {\"error\":\"upstream closed\"}\n\n",
         {"Hi", marker}, AiStreamEnd::partial, "Hi" + marker},
        {"quota error after text", "data: {\"t\":\"Hi\"}\n\ndata: {\"error\":\"Daily QUOTA reached\"}\n\n", {"Hi"},
         AiStreamEnd::failed, "Daily QUOTA reached"},
        {"429 after text", "data: {\"t\":\"Hi\"}\n\ndata: {\"error\":\"status 429\"}\n\n", {"Hi"}, AiStreamEnd::failed,
         "status 429"},
        {"error before text", "data: {\"error\":\"model unavailable\"}\n\n", {}, AiStreamEnd::failed, "model unavailable"},
        {"empty error alone", "data: {\"error\":\"\"}\n\n", {}, AiStreamEnd::failed, ""},
        {"the last error counts", "data: {\"error\":\"quota\"}\n\ndata: {\"t\":\"x\"}\n\ndata: {\"error\":\"cut\"}\n\n",
         {"x", marker}, AiStreamEnd::partial, "x" + marker},
        {"error wins over t in one event", "data: {\"t\":\"x\",\"error\":\"bad\"}\n\n", {}, AiStreamEnd::failed, "bad"},
        {"non-text error and t are ignored", "data: {\"error\":5}\n\ndata: {\"t\":7}\n\ndata: [1]\n\n", {},
         AiStreamEnd::complete, ""},
        {"invalid UTF-8 becomes U+FFFD", "data: {\"t\":\"a\xFF" "b\"}\n\n", {"a\xEF\xBF\xBD" "b"}, AiStreamEnd::complete,
         "a\xEF\xBF\xBD" "b"},
        {"escapes and surrogate pairs", "data: {\"t\":\"\\\"q\\\" \\ud83d\\ude00 \\/\"}\n\n", {"\"q\" \xF0\x9F\x98\x80 /"},
         AiStreamEnd::complete, "\"q\" \xF0\x9F\x98\x80 /"},
        {"a key after t", "data: {\"t\":\"a\",\"x\":\"b\"}\n\n", {"a"}, AiStreamEnd::complete, "a"},
        {"spaces inside the JSON", "data: { \"t\" : \"a\" }\n\n", {"a"}, AiStreamEnd::complete, "a"},
        {"an escaped closing quote", "data: {\"t\":\"a\\\"}\n\n", {}, AiStreamEnd::complete, ""},
        {"a duplicate key keeps the last value", "data: {\"t\":\"a\",\"t\":\"b\"}\n\n", {"b"}, AiStreamEnd::complete, "b"},
        {"control character in a text is invalid JSON", "data: {\"t\":\"a\tb\"}\n\n", {}, AiStreamEnd::complete, ""},
        {"a number too large for a double is invalid JSON", "data: {\"t\":\"x\",\"n\":1e400}\n\n", {},
         AiStreamEnd::complete, ""},
        {"Unicode space around the line", "\xC2\xA0" "data: {\"t\":\"x\"}\xE3\x80\x80\n\n", {"x"}, AiStreamEnd::complete, "x"},
    };
    // Each case streams its body as a single chunk and checks the pieces, the end and the text,
    // naming the case on failure.
    for (const auto& c : cases) {
        const auto got = stream_body(c.body);
        EXPECT_EQ(got.pieces, c.pieces) << c.name;
        EXPECT_EQ(got.outcome.end, c.end) << c.name;
        EXPECT_EQ(got.outcome.text, c.text) << c.name;
    }
}

// `{"a":[[…]],"t":"x"}` nesting `levels` deep in all.
std::string nested_event(size_t levels) {
    // The outer object counts as one level and the brackets add levels - 1. For 3, that is
    // {"a":[[]],"t":"x"}: one object and two arrays.
    return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + ",\"t\":\"x\"}";
}

// read_stream_event and read_stream_event_full must agree on every input, in both kind and text.
// The listed kind fixes what the full reader must return.
TEST(AiStreamEvents, EveryShapeReadsAsTheFullReaderReadsIt) {
    using enum StreamEventKind;
    // The UTF-8 bytes of U+FFFD, which replace the lone halves of surrogate pairs.
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        std::string json;
        StreamEventKind kind;
        std::string text;
    };
    const Case cases[] = {
        {R"({"t":"a"})", piece, "a"},
        {R"({"t": "a"})", piece, "a"},
        {"{ \"t\"\t:\r\n\"a\" }", piece, "a"},
        {R"({"i":3,"model":"m","t":"a"})", piece, "a"},
        {R"({"t":"a","meta":{"n":[1,-2.5e+3,0,true,false,null,{},[]],"s":"\u00e9"}})", piece, "a"},
        {R"({"t":""})", piece, ""},
        {R"({"\u0074":"escaped name"})", piece, "escaped name"},
        {R"({"t":"\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00"})", piece, "\"\\/\b\f\n\r\tA\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"{\"t\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}", piece, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {R"({"t":"a","t":"b"})", piece, "b"},
        {R"({"t":"a","t":1})", nothing, ""},
        {R"({"t":1,"t":"b"})", piece, "b"},
        {R"({"error":"bad","t":"a"})", error, "bad"},
        {R"({"t":"a","error":"bad"})", error, "bad"},
        {R"({"error":"bad","error":null,"t":"a"})", piece, "a"},
        {R"({"error":""})", error, ""},
        {R"({})", nothing, ""},
        {R"({"other":"x"})", nothing, ""},
        // Lone halves of a surrogate pair: the full reader mends them.
        {R"({"t":"a\ud83db"})", piece, "a" + replacement + "b"},
        {R"({"t":"\ude00"})", piece, replacement},
        {R"({"t":"\ud83d\u0041"})", piece, replacement + "A"},
        {nested_event(128), piece, "x"},
        {nested_event(129), nothing, ""},
        // Anything else that is not one JSON object.
        {R"(["t","a"])", nothing, ""},
        {R"("t")", nothing, ""},
        {"\xEF\xBB\xBF{\"t\":\"bom\"}", piece, "bom"},
        {R"({"t":"a",})", nothing, ""},
        {R"({"t":"a"} {"t":"b"})", nothing, ""},
        {R"({"t":"a")", nothing, ""},
        {R"({"t":"a"}})", nothing, ""},
        {R"({"t" "a"})", nothing, ""},
        {R"({t:"a"})", nothing, ""},
        {R"({"t":'a'})", nothing, ""},
        {R"({"t":"a\x"})", nothing, ""},
        {R"({"t":"a\u00g0"})", nothing, ""},
        {"{\"t\":\"a\nb\"}", nothing, ""},
        {"{\"t\":\"a\xC3\"}", nothing, ""},
        {"{\"t\":\"a\",\"x\":\"\xED\xA0\x80\"}", nothing, ""},
        {R"({"t":"a","n":01})", nothing, ""},
        {R"({"t":"a","n":1.})", nothing, ""},
        {R"({"t":"a","n":-})", nothing, ""},
        {R"({"t":"a","n":1e})", nothing, ""},
        {R"({"t":"a","n":.5})", nothing, ""},
        {R"({"t":"a","n":+1})", nothing, ""},
        // A number beyond a double's range is refused; one below it reads as zero.
        {R"({"t":"x","n":1e400})", nothing, ""},
        {R"({"t":"x","n":-1.5E+309})", nothing, ""},
        {R"({"t":"x","n":[0.0001e313]})", nothing, ""},
        {R"({"t":"x","n":1.7976931348623159e308})", nothing, ""},
        {R"({"t":"x","n":)" + std::string(309, '9') + "}", nothing, ""},
        {R"({"t":"x","n":1.7976931348623157e308})", piece, "x"},
        {R"({"t":"x","n":1e-400,"m":-0.0001e-99999999999})", piece, "x"},
        {R"({"t":"x","n":0e99999})", piece, "x"},
        {R"({"t":"x","n":0.)" + std::string(400, '0') + "1}", piece, "x"},
        {R"({"t":"a","b":tru})", nothing, ""},
        {R"({"t":"a","b":truex})", nothing, ""},
        {R"({"t":"a","b":[1,]})", nothing, ""},
        {R"({"t":"a","b":[1 2]})", nothing, ""},
        {R"({"t":"a","b":{"c"}})", nothing, ""},
        {R"({"t":"a","b":{"c":1]})", nothing, ""},
        {R"({"t":"a" /* note */})", nothing, ""},
        // The full reader ends its input at a NUL byte outside a string.
        {std::string("{\"t\":\"a\"}\0{", 11), piece, "a"},
    };
    // Each input goes through both readers, and the full reader is checked against the table
    // first.
    for (const auto& c : cases) {
        // Both out-strings start as "stale". Text is compared only when an event was read, so what
        // a reader leaves in them on "nothing" is not checked.
        std::string fast = "stale", full = "stale";
        const auto fast_kind = read_stream_event(c.json, fast);
        const auto full_kind = read_stream_event_full(c.json, full);
        EXPECT_EQ(full_kind, c.kind) << c.json;
        // The fast reader must return the same kind as the full one, even on inputs the table
        // lists as "nothing".
        EXPECT_EQ(fast_kind, full_kind) << c.json;
        // When an event was read, the full reader's text must match the table and the fast
        // reader's text must match the full one.
        if (c.kind != nothing) {
            EXPECT_EQ(full, c.text) << c.json;
            EXPECT_EQ(fast, full) << c.json;
        }
    }
}

TEST(AiTexts, RateLimitAndErrorMessages) {
    const std::pair<std::string, bool> limits[] = {
        {"HTTP 429", true},          {"Too Many Requests", true}, {"quota exceeded", true},
        {"Rate Limit hit", true},    {"RATELIMIT", true},         {"rate-limit", false},
        {"upstream timeout", false}, {"", false},
    };
    // The check ignores case ("RATELIMIT", "Too Many Requests"). "rate-limit" with a hyphen and
    // the empty string do not match.
    for (const auto& [text, expected] : limits) EXPECT_EQ(is_rate_limited(text), expected) << text;

    // A blank error string, a missing one, a non-string error or a body that is not an object all
    // give the status fallback. A non-blank error is kept with its spaces.
    EXPECT_EQ(ai_error_message(500, Json{{"error", "   "}}), "AI request failed (500)");
    EXPECT_EQ(ai_error_message(401, Json{{"error", "  Invalid token "}}), "  Invalid token ");
    EXPECT_EQ(ai_error_message(502, std::nullopt), "AI request failed (502)");
    EXPECT_EQ(ai_error_message(400, Json{{"error", 3}}), "AI request failed (400)");
    EXPECT_EQ(ai_error_message(404, Json::array()), "AI request failed (404)");
}

TEST(AiTexts, ElapsedTimes) {
    // The unit follows the magnitude and trailing fraction zeros are dropped. So 412 503 µs reads
    // as 412.503ms, 1500 ms as 1.5s and 2 s as plain "2s".
    EXPECT_EQ(format_elapsed(412'503us), "412.503ms");
    EXPECT_EQ(format_elapsed(1500ms), "1.5s");
    EXPECT_EQ(format_elapsed(2s), "2s");
    EXPECT_EQ(format_elapsed(20us), "20\u00b5s");
    // One nanosecond past a second keeps all nine fraction digits. Values below a microsecond stay
    // in ns, zero included.
    EXPECT_EQ(format_elapsed(1'000'000'001ns), "1.000000001s");
    EXPECT_EQ(format_elapsed(999ns), "999ns");
    EXPECT_EQ(format_elapsed(0ns), "0ns");
}

TEST(AiRequestParts, HistoryTurns) {
    History five;
    five.emplace();
    // Questions and answers are padded with spaces so the test can show which of the two is
    // trimmed.
    for (int i = 1; i <= 5; ++i) five->push_back({" q" + std::to_string(i) + " ", " a" + std::to_string(i) + " "});
    (*five)[3].question = "  Voice QUESTION \n";
    (*five)[4].question = " \t ";
    const Json turns = history_contents(five);
    // Only the last three of the five pairs are sent, each as a user turn followed by a model
    // turn, which gives six.
    ASSERT_EQ(turns.size(), 6u);
    const auto text = [&](size_t i) { return turns[i]["parts"][0]["text"].get<std::string>(); };
    EXPECT_EQ(turns[0]["role"], "user");
    EXPECT_EQ(text(0), "q3");
    EXPECT_EQ(turns[1]["role"], "model");
    EXPECT_EQ(text(1), " a3 ");  // answers go unchanged
    // Turn 2 is the fourth pair, whose question was set to "  Voice QUESTION \n". Turn 4 is the
    // blank fifth question. Both are replaced by kUnusableHistoryQuestion.
    EXPECT_EQ(text(2), kUnusableHistoryQuestion);
    EXPECT_EQ(text(4), kUnusableHistoryQuestion);
    // No history and an empty history both give an empty array.
    EXPECT_EQ(history_contents(std::nullopt), Json::array());
    EXPECT_EQ(history_contents(History(std::vector<QaPair>{})), Json::array());
}

TEST(AiRequestParts, RecentContextArgument) {
    // As the analysis command reads it: its first argument, beside the session's id.
    const auto read = [](Json args) -> Result<History> {
        // Builds a request the way the analysis command receives it, and returns the decoded
        // recent_context or the decode error.
        platform::CommandRequest request;
        request.name = "process_screenshots";
        request.args = std::move(args);
        request.args["sessionId"] = "s1";
        auto decoded = contract::process_screenshots::decode(request);
        if (!decoded) return fail(decoded.error());
        return std::move(decoded->recent_context);
    };
    // A missing or null recentContext decodes to an empty optional, not an error.
    EXPECT_FALSE(read(Json::object()).value());
    EXPECT_FALSE(read(Json{{"recentContext", nullptr}}).value());
    // An entry may be an object with question and answer (extra keys ignored) or a two-element
    // array.
    auto mixed = read(Json{{"recentContext", Json::array({Json{{"question", "q"}, {"answer", "a"}, {"extra", 1}},
                                                          Json::array({"q2", "a2"})})}});
    ASSERT_TRUE(mixed && *mixed);
    ASSERT_EQ((*mixed)->size(), 2u);
    EXPECT_EQ((**mixed)[1].question, "q2");
    EXPECT_EQ((**mixed)[1].answer, "a2");

    // Each decode error names the argument and the command ahead of the reason.
    const std::string prefix = "invalid args `recentContext` for command `process_screenshots`: ";
    const std::pair<Json, std::string> errors[] = {
        {"text", "invalid type: string, expected a sequence"},
        {Json::array({Json{{"question", "q"}}}), "missing field `answer`"},
        {Json::array({Json{{"question", 1}, {"answer", "a"}}}), "invalid type: number, expected a string"},
        {Json::array({Json::array({"q", "a", "x"})}), "invalid length 3, expected struct QaPair with 2 elements"},
        {Json::array({Json::array({"q", nullptr})}), "invalid type: null, expected a string"},
        {Json::array({5}), "invalid type: number, expected struct QaPair"},
    };
    for (const auto& [value, reason] : errors) {
        auto got = read(Json{{"recentContext", value}});
        ASSERT_FALSE(got) << value;
        EXPECT_EQ(got.error(), prefix + reason);
    }
}

TEST(AiRequestParts, SystemInstructionAndBody) {
    const auto& catalog = *prompt_catalog().value();
    AppState state;
    // An empty mode gives the base alone. A mode is joined to the base with a blank line.
    EXPECT_EQ(system_instruction(state, "").value(), catalog.system.base);
    EXPECT_EQ(system_instruction(state, "MODE").value(), catalog.system.base + "\n\nMODE");
    // A user context that is only white space, an em space included, is treated as absent.
    state.user_context.set(" \n\t\xE2\x80\x83");  // white space only, an em space among it
    EXPECT_EQ(system_instruction(state, "MODE").value(), catalog.system.base + "\n\nMODE");
    state.user_context.set("  Be brief. ");
    // A real context is trimmed and appended under its own heading after the base and the mode.
    EXPECT_EQ(system_instruction(state, "").value(),
              catalog.system.base + "\n\nUSER CONTEXT (adapt the answer; do not repeat it):\nBe brief.");

    const Json bare = proxy_request_body("chat", Json::array(), std::nullopt, std::nullopt);
    // Parameters given as nullopt leave their keys out of the body.
    EXPECT_EQ(bare.dump(), R"({"op":"chat","parts":[]})");
    const Json full = proxy_request_body("summary", Json::array({text_part("x")}), "sys", "");
    EXPECT_EQ(full["systemInstruction"], "sys");
    EXPECT_EQ(full["sessionId"], "");  // a given empty id is still sent
}

TEST(AiEndpoint, PlainHttpOnlyToLoopback) {
    for (const char* allowed : {"https://example.com/aiProxy", "http://127.0.0.1:9/x", "http://[::1]:9/", "http://localhost/",
                                "", "not a url"})
        EXPECT_TRUE(check_ai_endpoint(allowed)) << allowed;
    for (const char* refused : {"http://example.com/aiProxy", "http://10.0.0.1/", "http://127.0.0.2/", "HTTP://Example.com/"}) {
        auto checked = check_ai_endpoint(refused);
        ASSERT_FALSE(checked) << refused;
        EXPECT_NE(checked.error().find("must use https"), std::string::npos);
    }
}

TEST(Suggestions, RepliesAreCleanedLeniently) {
    const Json one = Json::array({Json{{"label", "Shorter"}, {"prompt", "p"}}});
    // Code fences and text around the array are removed. An array inside an object is not
    // unwrapped. At most four items are kept. Trailing commas are removed only on a second try,
    // after a first parse has failed.
    const std::pair<std::string, Json> cases[] = {
        {"```json\n[{\"label\":\"Shorter\",\"prompt\":\"p\"}]\n```", one},
        {"Here you go: [{\"label\":\"Shorter\",\"prompt\":\"p\"}] Enjoy!", one},
        {"{\"items\": [{\"label\":\"Shorter\",\"prompt\":\"p\"}]}", Json::array()},
        {"[{\"label\":\"Shorter\",\"prompt\":\"p\",}, ]", one},
        {"[1,2,3,4,5,6]", Json::array({1, 2, 3, 4})},
        {"No suggestions today.", Json::array()},
        {"", Json::array()},
        {"[\"a, ]\"]", Json::array({"a, ]"})},  // parses at once: the comma inside the text stays
        {"[\"a,]\", 1,]", Json::array({"a]", 1})},  // the second try removes commas inside texts too
    };
    for (const auto& [reply, expected] : cases) EXPECT_EQ(parse_suggestion_list(reply), expected) << reply;
}

TEST(Summary, ItemsAreNumberedEntries) {
    // An empty question is replaced by the type ("Q: assist"). A non-string answer, a missing type
    // and a non-object item become empty fields. Entries are numbered from 1 and separated by a
    // blank line.
    const Json items = Json::array({
        Json{{"type", "transcript"}, {"question", "What now?"}, {"answer", "Ship it"}},
        Json{{"type", "assist"}, {"question", ""}, {"answer", 42}},
        Json{{"question", "No type"}, {"answer", "x"}},
        "not an object",
    });
    EXPECT_EQ(summary_items_text(items),
              "1. Type: transcript Q: What now?\nA: Ship it\n\n"
              "2. Type: assist Q: assist\nA: \n\n"
              "3. Type:  Q: No type\nA: x\n\n"
              "4. Type:  Q: \nA: ");
    EXPECT_EQ(summary_items_text(Json::array()), "");
    const std::string long_answer(20'000, 'z');
    // The 20,000-character answer is cut to 16,000, so the entry is its header plus 16,000
    // characters.
    EXPECT_EQ(summary_items_text(Json::array({Json{{"answer", long_answer}}})).size(),
              std::string("1. Type:  Q: \nA: ").size() + 16'000);
}

}  // namespace
}  // namespace tesvar
