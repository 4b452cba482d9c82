// The argument decoders tools/contract.mjs writes, on a contract of every argument shape
// (contract/command_shapes.json): what each reads, and the error text of each way to fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "command_shapes.hpp"

namespace tesvar {
namespace {

using platform::Json;

// A channel that accepts every send and does nothing on close; the streaming test returns it from
// open_channel so the decoder has a live channel to keep for the `onEvent` argument.
class CountingChannel final : public platform::Channel {
public:
    bool send(const Json&) override { return true; }
    void close() override {}
};

// Only the name and args are set; open_channel keeps its default, so a test whose decoder reads a
// channel reference must assign it itself, as the streaming case below does.
platform::CommandRequest request_of(std::string name, Json args) {
    platform::CommandRequest request;
    request.name = std::move(name);
    request.args = std::move(args);
    return request;
}

// The error a command's decoder answers for `args`, or "" when it reads them.
template <class Decode>
std::string refusal(Decode decode, const std::string& command, Json args) {
    // Each command's decode returns its own result type, so the template takes any of them.
    // Success is reported as the empty string, which is why every expected error in the table
    // below is non-empty.
    auto decoded = decode(request_of(command, std::move(args)));
    return decoded ? "" : decoded.error();
}

// The fields of a Box that the cases treat as required: label, a pair given as an object with left
// and right, and tags. Note and size are left out, and the records test checks that they decode as
// absent.
const Json kBox = {{"label", "b"}, {"pair", {{"left", "l"}, {"right", 2}}}, {"tags", {"x"}}};

// Six names in all, including no_arguments, which gets no decoder. The event keeps its hyphenated
// wire name even though its namespace uses an underscore.
TEST(CommandDecoders, EveryCommandIsNamedAndOnlyCommandsWithArgumentsHaveADecoder) {
    EXPECT_EQ(std::size(shapes::kCommandNames), 6u);
    EXPECT_NE(std::ranges::find(shapes::kCommandNames, "no_arguments"), std::end(shapes::kCommandNames));
    EXPECT_EQ(shapes::events::shape_seen.name, "shape-seen");
}

TEST(CommandDecoders, ReadWhatTheContractDescribes) {
    // The unknown "extra" key is ignored, and count takes the fraction 2.5 because the contract
    // reads it as f64 rather than as an integer.
    auto scalars = shapes::scalars::decode(request_of(
        "scalars", {{"text", "t"}, {"count", 2.5}, {"flag", true}, {"anything", {{"a", 1}}}, {"default", "d"}, {"extra", 1}}));
    ASSERT_TRUE(scalars) << scalars.error();
    EXPECT_EQ(scalars->text, "t");
    EXPECT_EQ(scalars->count, 2.5);
    EXPECT_TRUE(scalars->flag);
    EXPECT_EQ(scalars->anything, (Json{{"a", 1}}));
    EXPECT_EQ(scalars->default_, "d");

    // "nothing" must be present as null, since it is read as unit. Every other field is missing
    // here, so each decodes as empty.
    auto absent = shapes::optionals::decode(request_of("optionals", {{"nothing", nullptr}}));
    ASSERT_TRUE(absent) << absent.error();
    EXPECT_FALSE(absent->maybe || absent->absent_ok || absent->either);
    // A null "maybe" still decodes as empty, while "absentOk" takes 3 as the f64 3.0.
    auto given = shapes::optionals::decode(
        request_of("optionals", {{"maybe", nullptr}, {"absentOk", 3}, {"either", "e"}, {"nothing", nullptr}}));
    ASSERT_TRUE(given) << given.error();
    EXPECT_FALSE(given->maybe);
    EXPECT_EQ(given->absent_ok, 3.0);
    EXPECT_EQ(given->either, "e");

    // A record of optional fields, a record given as a list of its values, and a map.
    Json box = kBox;
    // A null size counts the same as an absent one, and the unknown "ignored" key is dropped.
    box["size"] = nullptr;
    box["ignored"] = true;
    // The second pair is given as the list ["b", 2]; its values fill left and right in that order,
    // so its left reads "b".
    auto records = shapes::records::decode(request_of(
        "records", {{"box", box}, {"pairs", Json::array({{{"left", "a"}, {"right", 1}}, Json::array({"b", 2})})}, {"scores", {{"s", 4}}}}));
    ASSERT_TRUE(records) << records.error();
    EXPECT_EQ(records->box.label, "b");
    EXPECT_FALSE(records->box.note || records->box.size);
    EXPECT_EQ(records->box.pair.right, 2);
    EXPECT_EQ(records->box.tags, std::vector<std::string>{"x"});
    ASSERT_TRUE(records->pairs);
    ASSERT_EQ(records->pairs->size(), 2u);
    EXPECT_EQ((*records->pairs)[1].left, "b");
    EXPECT_EQ(records->scores.at("s"), 4);
    // With pairs omitted the optional stays empty, and an empty object is a valid map for scores.
    auto no_pairs = shapes::records::decode(request_of("records", {{"box", kBox}, {"scores", Json::object()}}));
    ASSERT_TRUE(no_pairs) << no_pairs.error();
    EXPECT_FALSE(no_pairs->pairs);

    // "mixed" is a string | number union, so the number 7 is kept as the Json value 7.
    auto choices = shapes::choices::decode(request_of(
        "choices", {{"mode", "slow"}, {"single", "only"}, {"modes", {"fast", "slow"}}, {"mixed", 7}, {"truth", true}}));
    ASSERT_TRUE(choices) << choices.error();
    EXPECT_EQ(choices->mode, "slow");
    EXPECT_EQ(choices->modes, (std::vector<std::string>{"fast", "slow"}));
    EXPECT_EQ(choices->mixed, Json(7));

    // The decoder takes the id 7 from the "__CHANNEL__:7" reference and passes it to open_channel;
    // opened records it so the test can check it at the end.
    auto streaming = request_of("streaming", {{"request", "r"}, {"onEvent", "__CHANNEL__:7"}});
    uint64_t opened = 0;
    streaming.open_channel = [&](uint64_t id) -> std::shared_ptr<platform::Channel> {
        opened = id;
        return std::make_shared<CountingChannel>();
    };
    auto stream = shapes::streaming::decode(streaming);
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_EQ(stream->request, "r");
    EXPECT_TRUE(stream->on_event);
    EXPECT_EQ(opened, 7u);
}

TEST(CommandDecoders, TheFirstArgumentThatCannotBeReadIsTheAnswer) {
    const Json scalars = {{"text", "t"}, {"count", 1}, {"flag", false}, {"anything", nullptr}, {"default", "d"}};
    // Returns a changed copy of args. Passing the discarded Json `gone` deletes the key instead of
    // setting it, so one helper covers both wrong values and missing keys.
    const auto with = [](Json args, const char* key, Json value) {
        if (value.is_discarded()) args.erase(key);
        else args[key] = std::move(value);
        return args;
    };
    const Json gone = Json(Json::value_t::discarded);
    const Json choices = {{"mode", "fast"}, {"single", "only"}, {"modes", Json::array()}, {"mixed", "m"}, {"truth", true}};
    const Json records = {{"box", kBox}, {"scores", Json::object()}};
    Json pair_too_long = kBox;
    pair_too_long["pair"] = Json::array({"l", 1, 2});
    Json box_without_label = kBox;
    box_without_label.erase("label");
    Json box_with_null_note = kBox;
    box_with_null_note["note"] = nullptr;

    struct Case {
        const char* command;
        Json args;
        std::string error;
    };
    // Each error reads "invalid args `key` for command `cmd`: reason". A list given as args fails
    // on the first required key, text. In the case that breaks both text and count, only text is
    // reported, so keys are checked in the contract's order. A null note fails even though an
    // absent note is accepted.
    const Case cases[] = {
        {"scalars", Json::array(), "invalid args `text` for command `scalars`: command scalars missing required key text"},
        {"scalars", with(scalars, "count", "1"), "invalid args `count` for command `scalars`: invalid type: string, expected f64"},
        {"scalars", with(scalars, "flag", 0), "invalid args `flag` for command `scalars`: invalid type: number, expected a boolean"},
        {"scalars", with(scalars, "anything", gone),
         "invalid args `anything` for command `scalars`: command scalars missing required key anything"},
        {"scalars", with(with(scalars, "text", 1), "count", gone), "invalid args `text` for command `scalars`: invalid type: number, expected a string"},
        {"optionals", {{"absentOk", nullptr}, {"nothing", nullptr}},
         "invalid args `absentOk` for command `optionals`: invalid type: null, expected f64"},
        {"optionals", {{"maybe", 1}}, "invalid args `maybe` for command `optionals`: invalid type: number, expected a string"},
        {"optionals", {{"nothing", 0}}, "invalid args `nothing` for command `optionals`: invalid type: number, expected unit"},
        {"records", with(records, "box", Json::array({"b"})),
         "invalid args `box` for command `records`: invalid type: sequence, expected struct Box"},
        {"records", with(records, "box", box_without_label), "invalid args `box` for command `records`: missing field `label`"},
        {"records", with(records, "box", box_with_null_note),
         "invalid args `box` for command `records`: invalid type: null, expected a string"},
        {"records", with(records, "box", pair_too_long),
         "invalid args `box` for command `records`: invalid length 3, expected struct Pair with 2 elements"},
        {"records", with(records, "pairs", Json::array({5})),
         "invalid args `pairs` for command `records`: invalid type: number, expected struct Pair"},
        {"records", with(records, "pairs", Json::array({Json::array({"a", "b"})})),
         "invalid args `pairs` for command `records`: invalid type: string, expected f64"},
        {"records", with(records, "scores", Json::array()), "invalid args `scores` for command `records`: invalid type: sequence, expected a map"},
        {"records", with(records, "scores", {{"s", "x"}}), "invalid args `scores` for command `records`: invalid type: string, expected f64"},
        {"choices", with(choices, "mode", "medium"),
         "invalid args `mode` for command `choices`: unknown variant `medium`, expected one of `fast`, `slow`"},
        {"choices", with(choices, "single", "x"), "invalid args `single` for command `choices`: unknown variant `x`, expected `only`"},
        {"choices", with(choices, "modes", {"fast", 2}), "invalid args `modes` for command `choices`: invalid type: number, expected a string"},
        {"choices", with(choices, "mixed", true),
         "invalid args `mixed` for command `choices`: data did not match any variant of string | number"},
        {"choices", with(choices, "truth", false), "invalid args `truth` for command `choices`: invalid value: boolean `false`, expected true"},
        {"streaming", {{"request", "r"}, {"onEvent", "channel 7"}}, "invalid args `onEvent` for command `streaming`: invalid channel reference"},
        {"streaming", {{"onEvent", "__CHANNEL__:7"}}, "invalid args `request` for command `streaming`: command streaming missing required key request"},
    };
    // Dispatch goes by command name. A name matching no branch would leave got empty, and that
    // would fail against the non-empty expected error instead of passing silently.
    for (const auto& [command, args, error] : cases) {
        const std::string name = command;
        std::string got;
        if (name == "scalars") got = refusal(shapes::scalars::decode, name, args);
        if (name == "optionals") got = refusal(shapes::optionals::decode, name, args);
        if (name == "records") got = refusal(shapes::records::decode, name, args);
        if (name == "choices") got = refusal(shapes::choices::decode, name, args);
        if (name == "streaming") got = refusal(shapes::streaming::decode, name, args);
        EXPECT_EQ(got, error) << command << " " << args;
    }
}

}  // namespace
}  // namespace tesvar
