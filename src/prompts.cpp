/*
 * Loads the compiled-in prompt catalog and fills its templates. A callback watches the parse and
 * flags a repeated key in the top-level, "system" or "tasks" objects, or nesting past the JSON
 * limit. The catalog is then read field by field: a missing or non-string prompt is a schema
 * error, and an unsupported version is reported only once the shape is right. prompt_catalog
 * parses the built-in text once and keeps the result, failure included.
 */
#include "prompts.hpp"

#include <limits>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace tesvar {

extern const std::string_view prompts_json_text;

namespace {

using Json = nlohmann::json;

// Parses `text` and tells whether a key of one of the three records (the top level, `system`,
// `tasks`) occurs twice; duplicates elsewhere are the ignored sections' own business.
struct RecordScan {
    // One open object or array. Only objects can be records, and keys seen are kept only for
    // records.
    struct Frame {
        bool object = false;
        bool record = false;
        std::set<std::string> keys;
        std::string last_key;
    };
    std::vector<Frame> frames;
    bool duplicate = false;
    bool too_deep = false;

    bool on_event(Json::parse_event_t event, const Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start: {
                // A record is the top-level object, or an object opened while the stack holds only
                // the top level and its latest key was "system" or "tasks". An object inside an
                // array under "tasks" sits deeper and is not checked.
                const bool record = frames.empty() ||
                                    (frames.size() == 1 && (frames[0].last_key == "system" || frames[0].last_key == "tasks"));
                frames.push_back(Frame{.object = true, .record = record});
                too_deep = too_deep || frames.size() > platform::kJsonNestingLimit;
                break;
            }
            case Json::parse_event_t::array_start:
                frames.push_back(Frame{});
                too_deep = too_deep || frames.size() > platform::kJsonNestingLimit;
                break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                if (!frames.empty()) frames.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!frames.empty() && frames.back().object) {
                    auto& frame = frames.back();
                    frame.last_key = parsed.get<std::string>();
                    // A second "base" inside "system" sets the flag. Parsing still goes on and the
                    // caller rejects the text afterwards.
                    if (frame.record && !frame.keys.insert(frame.last_key).second) duplicate = true;
                }
                break;
            case Json::parse_event_t::value:
                break;
        }
        // Always true, so no value is discarded. The scan only observes.
        return true;
    }
};

bool read_text(const Json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

Result<PromptCatalog> prompt_catalog_parse(std::string_view text) {
    const auto schema_error = fail(std::string(kPromptSchemaError));
    RecordScan scan;
    Json document;
    try {
        // Malformed JSON throws here and becomes the schema error, the same message as a wrong
        // shape.
        document = Json::parse(text, [&scan](int, Json::parse_event_t event, Json& parsed) {
            return scan.on_event(event, parsed);
        });
    } catch (const Json::exception&) {
        return schema_error;
    }
    if (scan.duplicate || scan.too_deep || !document.is_object()) return schema_error;

    PromptCatalog catalog;
    const auto version = document.find("version");
    // Negative numbers and floats such as 1.0 are not unsigned integers and fail, as does anything
    // above 4294967295.
    if (version == document.end() || !version->is_number_unsigned() ||
        version->get<uint64_t>() > std::numeric_limits<uint32_t>::max())
        return schema_error;
    catalog.version = static_cast<uint32_t>(version->get<uint64_t>());

    const auto system = document.find("system");
    const auto tasks = document.find("tasks");
    if (system == document.end() || !system->is_object() || tasks == document.end() || !tasks->is_object())
        return schema_error;
    auto& s = catalog.system;
    auto& t = catalog.tasks;
    const bool complete = read_text(*system, "base", s.base) && read_text(*system, "chat", s.chat) &&
                          read_text(*system, "transcription", s.transcription) && read_text(*system, "image", s.image) &&
                          read_text(*system, "userContextPrefix", s.user_context_prefix) &&
                          read_text(*tasks, "transcript", t.transcript) &&
                          read_text(*tasks, "multiImageNote", t.multi_image_note) &&
                          read_text(*tasks, "suggestions", t.suggestions) &&
                          read_text(*tasks, "sessionSummary", t.session_summary);
    if (!complete) return schema_error;
    // The version is checked after the fields. A version-2 catalog with every prompt gives the
    // version error, while one missing a prompt gives the schema error.
    if (catalog.version != 1) return fail(std::string(kPromptVersionError));
    return catalog;
}

Result<const PromptCatalog*> prompt_catalog() {
    // Function-local statics are initialised once even under concurrent first calls.
    static const Result<PromptCatalog> loaded = prompt_catalog_parse(prompts_json_text);
    // The cached failure is copied out, so every call after a broken parse fails with the same
    // text.
    if (!loaded) return fail(loaded.error());
    return &*loaded;
}

std::string fill_template(std::string_view text, std::initializer_list<TemplatePair> pairs) {
    std::string current(text);
    for (const auto& [key, value] : pairs) {
        const std::string placeholder = "{{" + std::string(key) + "}}";
        // A placeholder absent from the text costs no copy.
        if (current.find(placeholder) == std::string::npos) continue;
        std::string next;
        next.reserve(current.size() + value.size());
        size_t from = 0;
        // The search resumes after the placeholder in the old text while the value goes to the new
        // one, so a value is never rescanned for its own pair. Pairs {"a", "{{b}}"} then {"b",
        // "x"} turn "Hi {{a}}" into "Hi {{b}}" and then "Hi x".
        for (size_t at = current.find(placeholder); at != std::string::npos; at = current.find(placeholder, from)) {
            next.append(current, from, at - from);
            next.append(value);
            from = at + placeholder.size();
        }
        next.append(current, from);
        current = std::move(next);
    }
    return current;
}

}  // namespace tesvar
