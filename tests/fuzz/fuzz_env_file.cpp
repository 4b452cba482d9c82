// The environment file: any text parses or fails cleanly, every key handed out is one the
// loader accepts, and an error never repeats the line (it may hold a secret).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "base/env_file.hpp"

using namespace tesvar::platform;

namespace {

bool key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t assigned = 0;
    const auto parsed = env_text_parse(text, "fuzz.env", [&](const std::string& key, const std::string& value) {
        FUZZ_CHECK(!key.empty() && !(key[0] >= '0' && key[0] <= '9'));
        for (char c : key) FUZZ_CHECK(key_char(c));
        FUZZ_CHECK(value.size() <= text.size());
        ++assigned;
    });
    if (!parsed) {
        const auto& error = parsed.error();
        FUZZ_CHECK(error.starts_with("error parsing line ") && error.ends_with(" of fuzz.env"));
        for (char c : error.substr(19, error.size() - 19 - 12)) FUZZ_CHECK(c >= '0' && c <= '9');
    }
    return 0;
}
