// The page's messages to the host: any text from any frame of any window is either ignored
// (no usable id, or not the top frame's key) or answered exactly once, and framework commands
// never break the host.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <string>

#include "fakes/fake_backend.hpp"
#include "fakes/fake_desktop.hpp"
#include "fuzz_check.hpp"
#include "fuzz_folder.hpp"
#include "host/bridge.hpp"
#include "base/json.hpp"
#include "base/log.hpp"

using namespace tesvar;
using namespace tesvar::platform;
using tesvar::fakes::FakeBackend;

namespace {

constexpr const char* kLabels[] = {"main", "workspace", "stranger", "gone"};

struct Host {
    Host() {
        log_configure(LogConfig{.to_stdout = false});
        config = hosting_config_build(app_config_text, security_config_text, tesvar::fakes::test_identity("com.tesvar.fuzz"), "https://*.example.com",
                                      EmbeddedPage{})
                     .value();
    }
    FakeBackend backend;
    std::filesystem::path data = tesvar::fuzz::scratch_folder("bridge");
    App app{backend, tesvar::fakes::fake_services(), tesvar::fakes::test_identity("com.tesvar.fuzz"), AppPaths{data, data / "logs"}};
    HostingConfig config;
};

// A fresh set of windows, so each input's scripts are its own.
void open_windows(FakeBackend& backend) {
    for (const char* label : {"main", "workspace", "stranger"}) {
        backend.destroy(label);
        WindowConfig window;
        window.label = label;
        (void)backend.create_window(window);
    }
}

// The key the interface script carries: `var key = "<hex>"`.
std::string page_key_of(const std::string& script) {
    const std::string_view marker = "var key = \"";
    const auto at = script.find(marker);
    return at == std::string::npos ? std::string() : script.substr(at + marker.size(), 64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Host host;
    FuzzedDataProvider provider(data, size);
    const bool trusted = provider.ConsumeBool();
    const std::string label = kLabels[provider.ConsumeIntegralInRange<size_t>(0, 3)];
    const bool answer_twice = provider.ConsumeBool();
    const bool keyed_input = provider.ConsumeBool();
    std::string message = provider.ConsumeRemainingBytesAsString();

    open_windows(host.backend);
    size_t dispatched = 0;
    auto bridge = std::make_shared<BridgeHost>(
        host.app, host.config,
        BridgeHooks{.dispatch =
                        [&](CommandRequest request) {
                            if (request.name != "echo") return false;
                            ++dispatched;
                            request.reply->send(request.args);
                            if (answer_twice) request.reply->send(Json("a second answer is ignored"));
                            return true;
                        },
                    .reveal = nullptr,
                    .open_url = [](const std::string&) -> Status { return fail("no opener here"); }});

    // The top frame's messages carry the load's key; without it nothing is answered. A text
    // that is no JSON gets the key only where no key of its own (maybe escaped) could follow.
    const auto original = json_parse(message);
    const bool may_hold_key = original ? original->is_object() && original->contains("key")
                                       : message.find("key") != std::string::npos || message.find('\\') != std::string::npos;
    const std::string script = bridge->init_script(label);
    const bool keyed = keyed_input && message.starts_with('{') && !may_hold_key;
    if (keyed) message.insert(1, fmt::format("\"key\":\"{}\",", page_key_of(script)));
    // A request that cannot be read is still answered when its id can be.
    const auto parsed = json_parse(message);
    const auto head = parsed ? std::nullopt : json_message_head(message);
    const bool has_id = parsed ? parsed->is_object() && parsed->contains("id") : head.has_value();
    const bool usable_id = parsed ? has_id && (*parsed)["id"].is_number_unsigned() : head.has_value();
    size_t replies = 0;
    bridge->on_page_message(label, trusted, std::move(message), [&replies](std::string) { ++replies; });
    host.backend.drain();

    FUZZ_CHECK(replies <= 1);
    // A message without an id cannot be answered; one from a known window is answered once.
    if (!has_id) FUZZ_CHECK(replies == 0);
    if (!keyed) FUZZ_CHECK(replies == 0);
    if (usable_id && keyed) FUZZ_CHECK(replies == 1);
    if (dispatched) FUZZ_CHECK(replies == 1);
    return 0;
}
