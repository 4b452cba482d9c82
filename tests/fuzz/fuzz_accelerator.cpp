// Accelerator text: any text parses or fails with a reason, and a parsed shortcut's own text
// parses back to the same shortcut.
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "desktop/shortcuts.hpp"

using namespace tesvar::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = shortcut_parse(text);
    if (!parsed) {
        FUZZ_CHECK(!parsed.error().empty());
        return 0;
    }
    FUZZ_CHECK(!parsed->key.empty());
    FUZZ_CHECK((parsed->modifiers & ~(kModControl | kModShift | kModAlt | kModSuper)) == 0);
    const auto again = shortcut_parse(parsed->text());
    FUZZ_CHECK(again && *again == *parsed);
    return 0;
}
