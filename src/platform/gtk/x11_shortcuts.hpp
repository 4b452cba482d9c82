#pragma once
// Global shortcuts on X11: passive key grabs on the root window.
#include <map>

#include "desktop/backend.hpp"
#include "desktop/shortcuts.hpp"

typedef struct _XDisplay Display;

namespace tesvar::platform::gtk {

// X11 lets one client grab a combination twice, so the in-process table of bindings is what
// makes a second registration fail and what is_registered answers from. Every operation runs
// on the event-loop thread (directly when the caller is already there).
class X11Shortcuts final : public GlobalShortcuts {
public:
    explicit X11Shortcuts(Backend& backend);
    ~X11Shortcuts() override;

    Status register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override;
    Status unregister_shortcut(const Shortcut& shortcut) override;
    bool is_registered(const Shortcut& shortcut) override;

    // Event-loop thread: a key event the server sent for one of our grabs.
    void handle_key(bool press, unsigned keycode, unsigned state);

private:
    struct Binding {
        unsigned keycode = 0;
        unsigned mask = 0;
        ShortcutHandler handler;
        bool down = false;  // pressed and not yet released: auto-repeat presses are dropped
    };

    template <class F>
    auto on_loop(F&& job) -> std::invoke_result_t<F>;
    Status start();
    // Grabs (or ungrabs) the combination with every Caps Lock / Num Lock variant.
    int grab(unsigned keycode, unsigned mask);
    void ungrab(unsigned keycode, unsigned mask);

    Backend& backend_;
    std::map<Shortcut, Binding> bindings_;
    Display* display_ = nullptr;
    unsigned long root_ = 0;
    unsigned alt_mask_ = 0;
    unsigned super_mask_ = 0;
    unsigned num_lock_mask_ = 0;
    bool filtering_ = false;
};

}  // namespace tesvar::platform::gtk
