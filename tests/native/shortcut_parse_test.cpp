/*
 * Tests for shortcut_parse, which turns accelerator text into a modifier bitmask plus a canonical
 * key name. Several spellings of a modifier or key map to one value, and parsed results compare
 * equal whatever the spelling. Text that is not exactly one key with optional leading modifiers is
 * refused. The canonical text() of a parse must parse back to the same value.
 */
#include <gtest/gtest.h>

#include "desktop/shortcuts.hpp"

namespace tesvar::platform {
namespace {

// CommandOrControl, ctrl and Control all give kModControl. Key names are matched without case and
// normalised, for example Return to Enter, Esc to Escape, ArrowDown to Down and Slash to "/".
TEST(ShortcutParse, AcceptsTheAcceleratorSyntax) {
    struct Case {
        const char* text;
        uint8_t modifiers;
        const char* key;
    };
    const Case cases[] = {
        {"CmdOrCtrl+Enter", kModControl, "Enter"},
        {"CmdOrCtrl+Shift+Space", kModControl | kModShift, "Space"},
        {"Control+Alt+Super+Delete", kModControl | kModAlt | kModSuper, "Delete"},
        {"CommandOrControl+b", kModControl, "B"},
        {"ctrl+shift+left", kModControl | kModShift, "Left"},
        {"Alt+ArrowDown", kModAlt, "Down"},
        {"CmdOrCtrl+Return", kModControl, "Enter"},
        {"Super+Esc", kModSuper, "Escape"},
        {"CmdOrCtrl+7", kModControl, "7"},
        {"CmdOrCtrl+F1", kModControl, "F1"},
        {"F24", 0, "F24"},
        {"CmdOrCtrl+/", kModControl, "/"},
        {"CmdOrCtrl+Slash", kModControl, "/"},
        {"CmdOrCtrl+Backquote", kModControl, "`"},
        {"Shift+Tab", kModShift, "Tab"},
        {"CmdOrCtrl+Backspace", kModControl, "Backspace"},
        {"CmdOrCtrl+PageDown", kModControl, "PageDown"},
    };
    for (const auto& c : cases) {
        const auto parsed = shortcut_parse(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(parsed->key, c.key) << c.text;
        // The canonical text names the same shortcut.
        EXPECT_EQ(shortcut_parse(parsed->text()), parsed) << c.text;
    }
}

// A modifier repeated counts once and modifier order does not matter. Adding Shift or changing 1
// to F1 gives a different shortcut.
TEST(ShortcutParse, SameShortcutWhateverTheSpelling) {
    EXPECT_EQ(shortcut_parse("CmdOrCtrl+B"), shortcut_parse("ctrl+b"));
    EXPECT_EQ(shortcut_parse("Shift+CmdOrCtrl+Space"), shortcut_parse("Control+Shift+Space"));
    EXPECT_EQ(shortcut_parse("Ctrl+Ctrl+I"), shortcut_parse("CmdOrCtrl+I"));
    EXPECT_NE(shortcut_parse("CmdOrCtrl+B"), shortcut_parse("CmdOrCtrl+Shift+B"));
    EXPECT_NE(shortcut_parse("CmdOrCtrl+1"), shortcut_parse("CmdOrCtrl+F1"));
}

TEST(ShortcutParse, RefusesWhatIsNoSingleKeyCombination) {
    const char* refused[] = {
        "",                    // nothing
        "CmdOrCtrl",           // modifiers only
        "CmdOrCtrl+Shift",
        "CmdOrCtrl+",          // empty key
        "+B",
        "CmdOrCtrl++",         // the plus key needs Shift on most layouts: written Shift+=
        "CmdOrCtrl+Plus",
        "CmdOrCtrl+!",         // shifted symbols likewise
        "CmdOrCtrl+A+B",       // two keys
        "B+CmdOrCtrl",         // key before a modifier
        "CmdOrCtrl + B",       // blanks are not part of the syntax
        "CmdOrCtrl+F0",
        "CmdOrCtrl+F25",
        "CmdOrCtrl+F01",
        "Hyper+A",
        "Cmd+A",               // the macOS-only modifiers
        "Option+A",
        "CmdOrCtrl+Num0",      // keypad and media keys
        "CmdOrCtrl+VolumeUp",
        "CmdOrCtrl+é",
    };
    // Each text must fail to parse.
    for (const char* text : refused) EXPECT_FALSE(shortcut_parse(text)) << "`" << text << "`";
}

}  // namespace
}  // namespace tesvar::platform
