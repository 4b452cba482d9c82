#pragma once
// The built-in prompt catalog (shared/prompts.json, compiled in) and the template filler that
// both halves apply to its task templates.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace tesvar {

struct SystemPrompts {
    std::string base;
    std::string chat;
    std::string transcription;
    std::string image;
    std::string user_context_prefix;
};

struct TaskPrompts {
    std::string transcript;
    std::string multi_image_note;
    std::string suggestions;
    std::string session_summary;
};

struct PromptCatalog {
    uint32_t version = 0;
    SystemPrompts system;
    TaskPrompts tasks;
};

inline constexpr std::string_view kPromptSchemaError = "prompts.json must match the shared prompt schema";
inline constexpr std::string_view kPromptVersionError = "unsupported prompts.json version";

// The catalog, parsed once on first use and then shared read-only. A broken catalog fails this
// call and every later one with the same text.
Result<const PromptCatalog*> prompt_catalog();

// Parses a catalog text with the loader's checks (the built-in one goes through here too).
Result<PromptCatalog> prompt_catalog_parse(std::string_view text);

using TemplatePair = std::pair<std::string_view, std::string_view>;

// Replaces every "{{key}}" by its value, pair after pair: a value is searched for the
// placeholders of later pairs only, and inserted as plain text.
std::string fill_template(std::string_view text, std::initializer_list<TemplatePair> pairs);

}  // namespace tesvar
