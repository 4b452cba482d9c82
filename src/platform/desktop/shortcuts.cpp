/*
 * Turns accelerator text such as "ctrl+shift+k" into modifier bits plus one canonical key name,
 * and writes a Shortcut back as text. Parsing splits on '+' and reads each part as a modifier or a
 * key, the key allowed only as the last part. Synonyms fold into one bit, and text() writes the
 * bits in a fixed order, so "shift+control+k" comes back as "CmdOrCtrl+Shift+K".
 */
#include "desktop/shortcuts.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tesvar::platform {
namespace {

// Lowers ASCII letters only and leaves every other byte as it is, whatever the locale.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Single characters taken as keys as they stand, beside letters and digits; the named punctuation
// keys below map onto these same characters.
constexpr std::string_view kPunctuation = "`-=[]\\;',./";

// Several names share one bit: "CmdOrCtrl", "ctrl" and "Control" all give kModControl.
std::optional<uint8_t> modifier_named(std::string_view name) {
    static constexpr std::pair<std::string_view, uint8_t> kModifiers[] = {
        {"cmdorctrl", kModControl},
        {"commandorcontrol", kModControl},
        {"ctrl", kModControl},
        {"control", kModControl},
        {"shift", kModShift},
        {"alt", kModAlt},
        {"super", kModSuper},
    };
    const auto wanted = lower(name);
    for (const auto& [text, modifier] : kModifiers)
        if (text == wanted) return modifier;
    return std::nullopt;
}

std::optional<std::string> key_named(std::string_view name) {
    // One character: a lower-case letter is raised ("k" gives "K"), upper-case letters, digits and
    // the listed punctuation stay, anything else is unknown. A lone "f" is the key F, never a
    // function key.
    if (name.size() == 1) {
        const char c = name[0];
        if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return std::string(name);
        if (kPunctuation.find(c) != std::string_view::npos) return std::string(name);
        return std::nullopt;
    }
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"enter", "Enter"},       {"return", "Enter"},          {"space", "Space"},
        {"tab", "Tab"},           {"escape", "Escape"},         {"esc", "Escape"},
        {"backspace", "Backspace"}, {"delete", "Delete"},       {"del", "Delete"},
        {"insert", "Insert"},     {"home", "Home"},             {"end", "End"},
        {"pageup", "PageUp"},     {"pagedown", "PageDown"},     {"left", "Left"},
        {"arrowleft", "Left"},    {"right", "Right"},           {"arrowright", "Right"},
        {"up", "Up"},             {"arrowup", "Up"},            {"down", "Down"},
        {"arrowdown", "Down"},    {"backquote", "`"},           {"minus", "-"},
        {"equal", "="},           {"bracketleft", "["},         {"bracketright", "]"},
        {"backslash", "\\"},      {"semicolon", ";"},           {"quote", "'"},
        {"comma", ","},           {"period", "."},              {"slash", "/"},
    };
    const auto wanted = lower(name);
    for (const auto& [text, key] : kNamed)
        if (text == wanted) return std::string(key);
    // F1 to F24
    if (wanted.size() >= 2 && wanted.size() <= 3 && wanted[0] == 'f') {
        int number = 0;
        for (size_t i = 1; i < wanted.size(); ++i) {
            if (wanted[i] < '0' || wanted[i] > '9') return std::nullopt;
            number = number * 10 + (wanted[i] - '0');
        }
        if (wanted[1] != '0' && number >= 1 && number <= 24) return fmt::format("F{}", number);
    }
    return std::nullopt;
}

// Keeps empty pieces: "ctrl++" gives "ctrl", "" and "", and a trailing '+' gives an empty last
// part, so the parser can report them and '+' itself can never be a key.
std::vector<std::string_view> split_plus(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t plus = text.find('+', start);
        parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos) return parts;
        start = plus + 1;
    }
}

}  // namespace

// Written in the order Control, Alt, Shift, Super, whatever order the text was parsed from.
std::string Shortcut::text() const {
    std::string out;
    if (modifiers & kModControl) out += "CmdOrCtrl+";
    if (modifiers & kModAlt) out += "Alt+";
    if (modifiers & kModShift) out += "Shift+";
    if (modifiers & kModSuper) out += "Super+";
    return out + key;
}

Result<Shortcut> shortcut_parse(std::string_view text) {
    if (text.empty()) return fail("the accelerator is empty");
    const auto parts = split_plus(text);
    Shortcut shortcut;
    for (size_t i = 0; i < parts.size(); ++i) {
        const auto part = parts[i];
        if (part.empty()) return fail(fmt::format("the accelerator `{}` has an empty part", text));
        const bool last = i + 1 == parts.size();
        // A modifier as the last part means no key was given ("ctrl+shift").
        if (auto modifier = modifier_named(part)) {
            if (last) return fail(fmt::format("the accelerator `{}` has no key", text));
            // Bits are ORed, so a repeated modifier ("ctrl+control+a") is accepted and counts
            // once.
            shortcut.modifiers |= *modifier;
            continue;
        }
        auto key = key_named(part);
        if (!key) return fail(fmt::format("unknown key or modifier `{}`", part));
        // A key that is not last is refused, which covers two keys ("a+b") and a key before a
        // modifier ("a+ctrl").
        if (!last) return fail(fmt::format("the accelerator `{}` has more than one key, or a key before a modifier", text));
        shortcut.key = std::move(*key);
    }
    return shortcut;
}

}  // namespace tesvar::platform
