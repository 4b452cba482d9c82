/*
 * Tests the prompt catalog: concurrent first calls to prompt_catalog share one loaded record,
 * prompt_catalog_parse refuses malformed texts with one of its two error texts, and fill_template
 * substitutes placeholder pairs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "prompts.hpp"

namespace tesvar {

extern const std::string_view prompts_json_text;

namespace {

using Json = nlohmann::json;

TEST(PromptCatalog, LoadsOnceAndSharesTheRecord) {
    std::vector<const PromptCatalog*> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, and value() assumes the embedded catalog loads; equal
    // pointers show one shared record.
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = prompt_catalog().value(); });
    for (auto& thread : threads) thread.join();
    for (const auto* catalog : seen) EXPECT_EQ(catalog, seen[0]);
    const auto& catalog = *seen[0];
    EXPECT_EQ(catalog.version, 1u);
    EXPECT_EQ(catalog.system.user_context_prefix, "USER CONTEXT (adapt the answer; do not repeat it):");
    EXPECT_EQ(catalog.tasks.multi_image_note,
              "INPUT: {{image_count}} screenshots from one continuous context. Combine them into one answer.");
}

TEST(PromptCatalog, LoaderChecks) {
    Json valid = Json::parse(prompts_json_text);
    // Copies the valid catalog, applies one edit and serializes it, so each case differs by just
    // that edit.
    const auto with = [&](auto change) {
        Json copy = valid;
        change(copy);
        return copy.dump();
    };
    const std::string schema(kPromptSchemaError);
    const std::string version(kPromptVersionError);
    struct Case {
        std::string text;
        std::string error;  // empty: loads
    };
    // The version error shows only on an otherwise valid record: a missing system.image together
    // with version 2 gives the schema error. Extra keys and a missing refinement or quickActions
    // still load, and 4294967297 is 2^32 + 1, past 32 bits. Duplicate keys are refused in the top
    // record and in system, yet allowed in a context preset, which replace(1, 0, ...) inserts
    // right after the opening brace.
    const Case cases[] = {
        {with([](Json& j) { j["version"] = 2; }), version},
        {with([](Json& j) { j["system"].erase("image"); }), schema},
        {with([](Json& j) { j["extra"] = {1, 2}; }), ""},
        {with([](Json& j) { j["tasks"].erase("refinement"); j.erase("quickActions"); }), ""},
        {with([](Json& j) { j["version"] = -1; }), schema},
        {with([](Json& j) { j["version"] = 1.5; }), schema},
        {with([](Json& j) { j["version"] = 4294967297ull; }), schema},
        {with([](Json& j) { j["tasks"]["suggestions"] = nullptr; }), schema},
        {with([](Json& j) { j["system"] = "text"; }), schema},
        {with([](Json& j) { j["system"].erase("image"); j["version"] = 2; }), schema},
        {"not json", schema},
        {"[]", schema},
        // A key given twice in one of the records; elsewhere it does not matter.
        {R"({"version":1,"version":1,"system":{},"tasks":{}})", schema},
        {std::string(R"({"version":1,"system":{"base":"a","base":"b","chat":"","transcription":"","image":"",)") +
             R"("userContextPrefix":""},"tasks":{"transcript":"","multiImageNote":"","suggestions":"","sessionSummary":""}})",
         schema},
        {with([](Json& j) { j.erase("contextPresets"); }).replace(1, 0, R"("contextPresets":[{"name":"a","name":"b"}],)"),
     ""},
    };
    for (const auto& c : cases) {
        auto parsed = prompt_catalog_parse(c.text);
        // A failing case that loads reports "loaded", so the mismatch is visible.
        if (c.error.empty()) EXPECT_TRUE(parsed) << c.text.substr(0, 80) << ": " << parsed.error();
        else EXPECT_EQ(parsed ? std::string("loaded") : parsed.error(), c.error) << c.text.substr(0, 80);
    }
}

TEST(FillTemplate, PairsApplyInOrder) {
    const std::string suggestions = prompt_catalog().value()->tasks.suggestions;
    // Pairs apply in turn: question becomes "a {{answer}}" first, then answer replaces both
    // placeholders, giving "a b" and "b".
    const auto filled = fill_template(suggestions, {{"question", "a {{answer}}"}, {"answer", "b"}});
    EXPECT_NE(filled.find("Q: a b\nA: b\n"), std::string::npos) << filled;

    // A value is never searched for an earlier key's placeholder.
    EXPECT_EQ(fill_template("{{question}} {{answer}}", {{"answer", "x"}, {"question", "{{answer}}"}}), "{{answer}} x");

    const std::string refinement = Json::parse(prompts_json_text)["tasks"]["refinement"];
    EXPECT_EQ(fill_template(refinement, {{"question", "Q"}}),
              "Original question: Q\n\nPrevious answer:\n{{answer}}\n\nInstruction: {{instruction}}");
    EXPECT_EQ(fill_template("no placeholders", {{"items", "x"}}), "no placeholders");
    EXPECT_EQ(fill_template("{{n}}+{{n}}={{m}}", {{"n", "$1\\0"}}), "$1\\0+$1\\0={{m}}");
    // Replacing the inner {{a}} at offset 2 yields "{{" + "a" + "}}", and the result is not
    // scanned again.
    EXPECT_EQ(fill_template("{{{{a}}}}", {{"a", "a"}}), "{{a}}");
}

}  // namespace
}  // namespace tesvar
