// Command arguments as the dispatcher decodes them from the page's JSON: the scalar kinds,
// optional values, channel references, ContentDimensions and the recentContext history.
// Every failure carries the dispatcher's argument error text.
#include <cstdint>
#include <string_view>

#include "ai_commands.hpp"
#include "fuzz_check.hpp"
#include "fuzz_request.hpp"
#include "host/command_args.hpp"
#include "window_control.hpp"

using namespace tesvar;
using namespace tesvar::platform;

namespace {

// Each send reports failure and close does nothing, so a channel decoded from any id exists
// without a live page behind it.
class NullChannel final : public Channel {
public:
    bool send(const Json&) override { return false; }
    void close() override {}
};

// A decode that succeeds passes. A failure must open with the dispatcher's argument error text for
// this key and the command name given to fuzz_request: a "message" that is not text must fail with
// text beginning "invalid args `message` for command `fuzz_command`: ".
template <class T>
void check_refusal(const Result<T>& decoded, std::string_view key) {
    if (decoded) return;
    FUZZ_CHECK(decoded.error().starts_with(fmt::format("invalid args `{}` for command `fuzz_command`: ", key)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parsed = fuzz_request(data, size, "fuzz_command");
    if (!parsed) return 0;
    CommandRequest& request = *parsed;
    // Every channel id gets a fresh NullChannel, so the onEvent decode below can succeed for any
    // id the input names.
    request.open_channel = [](uint64_t) -> std::shared_ptr<Channel> { return std::make_shared<NullChannel>(); };

    check_refusal(command_arg<std::string>(request, "message"), "message");
    check_refusal(command_arg<double>(request, "opacity"), "opacity");
    check_refusal(command_arg<bool>(request, "includeScreen"), "includeScreen");
    check_refusal(command_arg_optional<std::string>(request, "token"), "token");
    check_refusal(command_arg<std::vector<std::string>>(request, "paths"), "paths");
    check_refusal(command_channel(request, "onEvent"), "onEvent");

    const auto dimensions = command_arg(request, "dimensions", contract::read_ContentDimensions);
    check_refusal(dimensions, "dimensions");

    const auto history = command_arg_optional(request, "recentContext", contract::read_QaPair_list, true);
    check_refusal(history, "recentContext");
    if (history) {
        const Json turns = history_contents(*history);
        // An absent recentContext counts as zero pairs. Otherwise history_contents must give two
        // turns for each of at most three pairs: five pairs give six turns, two pairs give four.
        FUZZ_CHECK(turns.size() == 2 * std::min<size_t>(3, history->has_value() ? (*history)->size() : 0));
        (void)json_serialize(turns);
    }

    const auto items = command_arg(request, "items", contract::read_unknown_list);
    check_refusal(items, "items");
    // Any decoded list of unknown values must come through summary_items_text; its text is
    // discarded.
    if (items) (void)summary_items_text(*items);
    return 0;
}
