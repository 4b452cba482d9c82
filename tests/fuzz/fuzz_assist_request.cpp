// The Assist request argument, as an object of its six keys or a list of their values: any
// JSON decodes or fails with the dispatcher's argument error text.
#include <cstdint>
#include <string_view>

#include "assist.hpp"
#include "fuzz_check.hpp"
#include "fuzz_request.hpp"

using namespace tesvar;
using namespace tesvar::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto request = fuzz_request(data, size, "assist_stream");
    if (!request) return 0;
    const auto decoded = command_arg(*request, "request", contract::read_AssistRequest);
    if (!decoded) {
        FUZZ_CHECK(decoded.error().starts_with("invalid args `request` for command `assist_stream`: "));
        return 0;
    }
    // What decoded came from the page's JSON: text that serialises again.
    FUZZ_CHECK(json_serialize(Json(decoded->question)).size() >= 2);
    return 0;
}
