/*
 * Maps each program command name to its body and dispatches page requests to it. A compile-time
 * check compares the table with contract::kCommandNames. A command missing from either side, or
 * named twice, stops the build. Event-loop bodies run and answer inside dispatch_command. Task
 * bodies are started there and awaited in a detached task that sends the answer. A std::exception
 * from either kind becomes a failure answer naming the command.
 */
#include "command_table.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "ai_commands.hpp"
#include "assist.hpp"
#include "commands.hpp"
#include "media_permissions.hpp"
#include "oauth.hpp"
#include "page_storage.hpp"
#include "screenshot.hpp"
#include "screenshot_analysis.hpp"
#include "shell_commands.hpp"
#include "shortcut_actions.hpp"
#include "signed_updates.hpp"
#include "text_export.hpp"
#include "transcription_commands.hpp"
#include "window_control.hpp"

namespace tesvar {

using namespace platform;

namespace {

// One body each, by construction: the kind of the function chooses the constructor.
struct CommandEntry {
    // Overload resolution on the function pointer's type sets exactly one of the two bodies and
    // leaves the other null, which dispatch_command tests.
    constexpr CommandEntry(std::string_view command, EventLoopCommand body) : name(command), event_loop(body) {}
    constexpr CommandEntry(std::string_view command, TaskCommand body) : name(command), task(body) {}

    std::string_view name;
    EventLoopCommand event_loop = nullptr;
    TaskCommand task = nullptr;
};

// Event-loop commands run inside the dispatcher; task commands run detached.
constexpr CommandEntry kCommands[] = {
    {"get_opacity", get_opacity},
    {"set_opacity", set_opacity},
    {"auth_set_token", auth_set_token},
    {"open_workspace", open_workspace},
    {"set_user_context", set_user_context},
    {"get_media_permission_status", get_media_permission_status},
    {"request_microphone_permission", request_microphone_permission},
    {"request_screen_capture_permission", request_screen_capture_permission},
    {"open_media_permission_settings", open_media_permission_settings},
    {"quit_app", quit_app},
    {"show_main_window", show_main_window},
    {"set_shortcut", set_shortcut},
    {"get_shortcuts", get_shortcuts},
    {"update_content_dimensions", update_content_dimensions},
    {"signed_update_status", signed_update_status},
    {"install_signed_update", install_signed_update},
    {"google_oauth_sign_in", google_oauth_sign_in},
    {"take_screenshot", take_screenshot},
    {"delete_screenshot", delete_screenshot},
    {"clear_screenshots", clear_screenshots},
    {"start_transcription_capture", start_transcription_capture},
    {"read_transcription_chunks", read_transcription_chunks},
    {"cancel_transcription_capture", cancel_transcription_capture},
    {"list_audio_input_devices", list_audio_input_devices},
    {"cancel_answer", cancel_answer},
    {"clear_user_context", clear_user_context},
    {"assist_stream", assist_stream},
    {"gemini_chat_stream", gemini_chat_stream},
    {"process_screenshots", process_screenshots},
    {"generate_suggestions", generate_suggestions},
    {"generate_session_summary", generate_session_summary},
    {"stop_transcription_capture", stop_transcription_capture},
    {"clear_local_storage", clear_local_storage},
    {"save_text_export", save_text_export},
};

// True only for exactly one match, so a name listed twice counts as not listed: with names {a, a},
// listed(a) is false.
constexpr bool listed(std::string_view name, const auto& names) {
    return std::ranges::count_if(names, [&](const auto& other) { return std::string_view(other) == name; }) == 1;
}

// The table holds exactly the contract's program commands, once each.
constexpr bool table_matches_contract() {
    const auto table_names = [] {
        std::array<std::string_view, std::size(kCommands)> names{};
        std::ranges::transform(kCommands, names.begin(), &CommandEntry::name);
        return names;
    }();
    // Equal sizes, plus every table name appearing once in the table and once in the contract,
    // make the two lists the same set: N distinct table names, each matched in an N-entry
    // contract, leave no contract name over.
    return std::size(kCommands) == std::size(contract::kCommandNames) &&
           std::ranges::all_of(kCommands, [&](const CommandEntry& entry) {
               return listed(entry.name, contract::kCommandNames) && listed(entry.name, table_names);
           });
}
static_assert(table_matches_contract(), "the command table and shared/commands.json name different commands");

}  // namespace

bool dispatch_command(App& app, const std::shared_ptr<AppState>& state, CommandRequest request) {
    const auto entry = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [&](const CommandEntry& e) { return e.name == request.name; });
    // An unknown name is left unanswered here; the caller learns of it from false.
    if (entry == std::end(kCommands)) return false;
    // The reply handle is copied out first, because the request is moved into the context below.
    auto reply = request.reply;
    if (entry->event_loop) {
        CommandContext context{app, state, std::move(request)};
        try {
            // Only a std::exception is turned into an answer here; the body's own Result, success
            // or failure, is sent as it is.
            reply->send(entry->event_loop(context));
        } catch (const std::exception& error) {
            reply->send(fail(fmt::format("command {} failed: {}", entry->name, error.what())));
        }
        return true;
    }
    // The body is called here, on the event loop, and awaited in a task of its own: a command
    // that must act in the order requests arrive does that part before its first suspension.
    const std::string name = request.name;
    Task<Result<Json>> body;
    try {
        CommandContext context{app, state, std::move(request)};
        // Whatever the body throws before its first suspension surfaces here, synchronously, and
        // is answered at once.
        body = entry->task(std::move(context));
    } catch (const std::exception& error) {
        reply->send(fail(fmt::format("command {} failed: {}", name, error.what())));
        return true;
    }
    // The coroutine lambda captures nothing and takes reply, name and body as parameters by value,
    // so they live in its frame after dispatch_command returns.
    app.spawn_task([](std::shared_ptr<Reply> reply, std::string name, Task<Result<Json>> body) -> Task<void> {
        // A placeholder: every path below overwrites it before it is sent.
        Result<Json> outcome = fail("");
        try {
            outcome = co_await std::move(body);
        } catch (const std::exception& error) {
            // Every request is answered, even when its body breaks.
            outcome = fail(fmt::format("command {} failed: {}", name, error.what()));
        }
        reply->send(std::move(outcome));
    }(std::move(reply), name, std::move(body)));
    return true;
}

}  // namespace tesvar
