#pragma once
// In-memory global shortcuts and notifications: the test presses keys, makes combinations
// unavailable as another program holding them would, and makes unregistration fail.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/notifications.hpp"
#include "desktop/shortcuts.hpp"

namespace tesvar::fakes {

using namespace tesvar::platform;

class FakeShortcuts final : public GlobalShortcuts {
public:
    Status register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override;
    Status unregister_shortcut(const Shortcut& shortcut) override;
    bool is_registered(const Shortcut& shortcut) override;

    // Another program holds `accelerator`: registering it fails with `reason`.
    void hold_elsewhere(std::string_view accelerator, std::string reason = "held by another program");
    void fail_unregister(std::string_view accelerator, std::string reason);
    // Runs the handler as the desktop would; false when nothing is registered for it.
    bool press(std::string_view accelerator);
    bool release(std::string_view accelerator);
    bool registered(std::string_view accelerator);
    // Canonical texts of the live registrations, in registration order.
    std::vector<std::string> registrations() const;
    // "register CmdOrCtrl+K", "unregister CmdOrCtrl+I", ... in call order, refused calls included.
    std::vector<std::string> calls() const;

private:
    bool fire(std::string_view accelerator, ShortcutState state);

    mutable std::mutex mutex_;
    std::vector<std::pair<Shortcut, ShortcutHandler>> live_;
    std::map<Shortcut, std::string> held_elsewhere_;
    std::map<Shortcut, std::string> unregister_failures_;
    std::vector<std::string> calls_;
};

class FakeNotifications final : public Notifications {
public:
    void notification_show(const std::string& title, const std::string& body,
                           std::function<void(Status)> done) override;

    std::optional<std::string> fail_with;
    std::vector<std::pair<std::string, std::string>> shown;  // title, body
};

// The shortcut of a text the test knows to be valid.
Shortcut parse_or_die(std::string_view accelerator);

}  // namespace tesvar::fakes
