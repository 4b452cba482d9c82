/*
 * The small commands of the desktop shell. Each decodes its arguments where it has any, then acts
 * on the window-state store, the shared AppState or the windows, and answers null or a small
 * object. Opacity persists in the window-state store under "opacity", while the token and the user
 * context live only in AppState.
 */
#include "shell_commands.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "window_control.hpp"

namespace tesvar {

using namespace platform;

namespace {

// The longest user context kept, in characters; take_chars cuts longer prompts to this length.
constexpr size_t kUserContextLimit = 4000;

Result<std::shared_ptr<Store>> window_state(App& app) { return app.stores().open(kWindowStateFile); }

}  // namespace

Result<Json> get_opacity(CommandContext& context) {
    auto store = window_state(context.app);
    if (!store) return fail(store.error());
    const auto value = (*store)->get("opacity");
    // A missing or non-numeric stored value answers kDefaultOpacity (0.8).
    return Json(value && value->is_number() ? value->get<double>() : kDefaultOpacity);
}

Result<Json> set_opacity(CommandContext& context) {
    auto args = contract::set_opacity::decode(context.request);
    if (!args) return fail(args.error());
    // The value is stored clamped to 0.4 through 1.0, so 0.1 is saved as 0.4 and 1.5 as 1.0. It is
    // only saved here, not applied to a window.
    auto store = window_state(context.app);
    if (!store) return fail(store.error());
    (*store)->set("opacity", std::clamp(args->value, 0.4, 1.0));
    if (auto saved = (*store)->save(); !saved) return fail(saved.error());
    return Json(nullptr);
}

Result<Json> auth_set_token(CommandContext& context) {
    auto args = contract::auth_set_token::decode(context.request);
    if (!args) return fail(args.error());
    // A missing or empty token means sign-out.
    if (args->token && !args->token->empty()) {
        context.state->bearer_token.set(std::move(args->token));
        return Json(nullptr);
    }
    // Sign-out: every running Assist answer stops at once; the token goes last.
    auto answers = context.state->active_answers.take();
    // take() empties the registry, so an answer registered after this point is not cancelled here.
    for (auto& [id, signal] : answers) signal->cancel();
    context.state->bearer_token.set(std::nullopt);
    return Json(nullptr);
}

Result<Json> open_workspace(CommandContext& context) {
    // An existing workspace window is revealed and focused instead of a second one being created.
    if (auto existing = context.app.window_get("workspace")) {
        reveal_window(context.app, existing);
        if (auto focused = existing->set_focus(); !focused) return fail(focused.error());
        return Json(nullptr);
    }
    WindowConfig config;
    config.label = "workspace";
    config.url = "index.html?view=workspace";
    config.title = "Tesvar — Workspace";
    config.inner_size = {1040, 760};
    config.min_inner_size = LogicalSize{440, 500};
    config.visible = false;  // shown by the reveal below
    auto created = context.app.window_create(config);
    if (!created) return fail(created.error());
    reveal_window(context.app, *created);
    return Json(nullptr);
}

Result<Json> set_user_context(CommandContext& context) {
    auto args = contract::set_user_context::decode(context.request);
    if (!args) return fail(args.error());
    const std::string_view trimmed = text_trim(args->prompt);
    // A prompt that trims to empty clears the context. Otherwise the trimmed text is kept, cut to
    // 4,000 characters.
    context.state->user_context.set(trimmed.empty() ? std::nullopt : std::optional(take_chars(trimmed, kUserContextLimit)));
    return Json{{"success", true}};
}

Result<Json> quit_app(CommandContext& context) {
    context.app.app_exit(0);
    return Json(nullptr);
}

Result<Json> show_main_window(CommandContext& context) {
    if (auto main = context.app.window_get("main")) reveal_window(context.app, std::move(main));
    return Json(nullptr);
}

}  // namespace tesvar
