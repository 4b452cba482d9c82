/*
 * Keeps live registrations in order with their handlers, plus per-shortcut scripted refusals for
 * registering and unregistering, all under one mutex; every register and unregister call is logged
 * first, so refused calls still show in calls(). Press and release find a handler by its parsed
 * accelerator and run it as the desktop would, and notifications only record title and body and
 * answer at once.
 */
#include "fakes/fake_shortcuts.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

namespace tesvar::fakes {

// Prints the parse error and aborts the whole test process, since the text is one the test takes
// to be valid.
Shortcut parse_or_die(std::string_view accelerator) {
    auto shortcut = shortcut_parse(accelerator);
    if (!shortcut) {
        fmt::print(stderr, "test accelerator `{}` does not parse: {}\n", accelerator, shortcut.error());
        std::abort();
    }
    return *shortcut;
}

Status FakeShortcuts::register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) {
    std::lock_guard lock(mutex_);
    calls_.push_back("register " + shortcut.text());
    // A held combination refuses before the duplicate check, with the scripted reason as the
    // error.
    if (auto held = held_elsewhere_.find(shortcut); held != held_elsewhere_.end()) return fail(held->second);
    if (std::ranges::any_of(live_, [&](const auto& entry) { return entry.first == shortcut; }))
        return fail(fmt::format("{} is already registered", shortcut.text()));
    live_.emplace_back(shortcut, std::move(handler));
    return {};
}

Status FakeShortcuts::unregister_shortcut(const Shortcut& shortcut) {
    std::lock_guard lock(mutex_);
    calls_.push_back("unregister " + shortcut.text());
    // A scripted failure wins even for a live shortcut, which then stays registered.
    if (auto failure = unregister_failures_.find(shortcut); failure != unregister_failures_.end())
        return fail(failure->second);
    const auto it = std::ranges::find(live_, shortcut, &std::pair<Shortcut, ShortcutHandler>::first);
    if (it == live_.end()) return fail(fmt::format("{} is not registered", shortcut.text()));
    live_.erase(it);
    return {};
}

bool FakeShortcuts::is_registered(const Shortcut& shortcut) {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(live_, [&](const auto& entry) { return entry.first == shortcut; });
}

void FakeShortcuts::hold_elsewhere(std::string_view accelerator, std::string reason) {
    std::lock_guard lock(mutex_);
    // Keyed by the parsed shortcut rather than the text; a second call for the same shortcut
    // replaces the reason.
    held_elsewhere_[parse_or_die(accelerator)] = std::move(reason);
}

void FakeShortcuts::fail_unregister(std::string_view accelerator, std::string reason) {
    std::lock_guard lock(mutex_);
    unregister_failures_[parse_or_die(accelerator)] = std::move(reason);
}

bool FakeShortcuts::fire(std::string_view accelerator, ShortcutState state) {
    const auto shortcut = parse_or_die(accelerator);
    ShortcutHandler handler;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::ranges::find(live_, shortcut, &std::pair<Shortcut, ShortcutHandler>::first);
        if (it == live_.end()) return false;
        // The handler is copied and run outside the lock, so it can register or unregister
        // shortcuts itself without deadlocking.
        handler = it->second;
    }
    handler(shortcut, state);
    return true;
}

bool FakeShortcuts::press(std::string_view accelerator) { return fire(accelerator, ShortcutState::pressed); }
bool FakeShortcuts::release(std::string_view accelerator) { return fire(accelerator, ShortcutState::released); }
bool FakeShortcuts::registered(std::string_view accelerator) { return is_registered(parse_or_die(accelerator)); }

std::vector<std::string> FakeShortcuts::registrations() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& [shortcut, handler] : live_) texts.push_back(shortcut.text());
    return texts;
}

std::vector<std::string> FakeShortcuts::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeNotifications::notification_show(const std::string& title, const std::string& body,
                                          std::function<void(Status)> done) {
    shown.emplace_back(title, body);
    // No lock here; done runs within this call, with the scripted failure when fail_with is set.
    if (done) done(fail_with ? Status(fail(*fail_with)) : Status{});
}

}  // namespace tesvar::fakes
