// The browser's request to the loopback listener: the request line's target and its query.
// Only UTF-8 pairs come out, and the escaped text of any value holds no markup.
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "oauth.hpp"
#include "base/text.hpp"

using namespace tesvar;
using namespace tesvar::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto target = request_target(line);
    if (!target) return 0;
    FUZZ_CHECK(!target->empty() && target->size() <= line.size());
    for (const auto& [key, value] : parse_callback_query(*target)) {
        FUZZ_CHECK(utf8_valid(key) && utf8_valid(value));
        const auto escaped = html_escape(value);
        FUZZ_CHECK(escaped.find('<') == std::string::npos && escaped.find('>') == std::string::npos);
    }
    return 0;
}
