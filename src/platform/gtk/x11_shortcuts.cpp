/*
 * Implements global keyboard shortcuts on X11 by placing passive key grabs on the root window
 * through GDK's own Xlib connection, and by watching that window's key events with a GDK filter.
 * Each public call does its work on the event-loop thread through on_loop. On first use, start
 * binds the display, finds which modifier bits carry Alt, Super and Num Lock, and installs the
 * filter. register_shortcut turns a key name into a keycode and a modifier mask, grabs every lock
 * variant and records a Binding. handle_key later matches incoming events against those bindings
 * and calls their handlers.
 */
#include "gtk/x11_shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status  // Xlib's macro would hide the program's Status type

#include <cstdlib>
#include <future>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace tesvar::platform::gtk {
namespace {

// Letters map to lowercase keysyms, and Shift travels in the mask instead: "K" gives XK_a + 10,
// which is XK_k.
std::optional<KeySym> keysym_of(const std::string& key) {
    if (key.size() == 1) {
        const char c = key[0];
        if (c >= 'A' && c <= 'Z') return XK_a + (c - 'A');
        if (c >= '0' && c <= '9') return XK_0 + (c - '0');
        switch (c) {
            case '`': return XK_grave;
            case '-': return XK_minus;
            case '=': return XK_equal;
            case '[': return XK_bracketleft;
            case ']': return XK_bracketright;
            case '\\': return XK_backslash;
            case ';': return XK_semicolon;
            case '\'': return XK_apostrophe;
            case ',': return XK_comma;
            case '.': return XK_period;
            case '/': return XK_slash;
            default: return std::nullopt;
        }
    }
    static const std::pair<const char*, KeySym> kNamed[] = {
        {"Enter", XK_Return},  {"Space", XK_space},    {"Tab", XK_Tab},         {"Escape", XK_Escape},
        {"Backspace", XK_BackSpace}, {"Delete", XK_Delete}, {"Insert", XK_Insert}, {"Home", XK_Home},
        {"End", XK_End},       {"PageUp", XK_Prior},   {"PageDown", XK_Next},   {"Left", XK_Left},
        {"Right", XK_Right},   {"Up", XK_Up},          {"Down", XK_Down},
    };
    for (const auto& [name, keysym] : kNamed)
        if (key == name) return keysym;
    // Function keys: "F12" parses as 12 and gives XK_F1 + 11; a number outside 1..24, such as "F0"
    // or "F25", gives none.
    if (key.size() >= 2 && key[0] == 'F') {
        const int number = std::atoi(key.c_str() + 1);
        if (number >= 1 && number <= 24) return XK_F1 + (number - 1);
    }
    return std::nullopt;
}

// The modifier bit (Mod1..Mod5) that carries `keysym` in the server's modifier map.
unsigned modifier_mask_of(Display* display, KeySym keysym, unsigned fallback) {
    // A keysym that is not on the keyboard yields keycode 0, which ends the loop at once, so the
    // fallback is returned.
    const KeyCode code = XKeysymToKeycode(display, keysym);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return fallback;
    unsigned found = 0;
    // The map holds 8 rows of max_keypermod keycodes each, and the first row holding the keycode
    // decides the bit: a match in row 3 gives 1 << 3, which is Mod1Mask.
    for (int modifier = 0; modifier < 8 && !found && code; ++modifier)
        for (int i = 0; i < map->max_keypermod; ++i)
            if (map->modifiermap[modifier * map->max_keypermod + i] == code) {
                found = 1u << modifier;
                break;
            }
    // The mapping copy is freed on every path past the null check.
    XFreeModifiermap(map);
    return found ? found : fallback;
}

// self is the X11Shortcuts that start registered. Only key presses and releases are forwarded, and
// GDK_FILTER_CONTINUE lets GDK go on handling every event as usual.
GdkFilterReturn filter_root_event(GdkXEvent* native, GdkEvent*, gpointer self) {
    const auto* event = static_cast<XEvent*>(native);
    if (event->type == KeyPress || event->type == KeyRelease)
        static_cast<X11Shortcuts*>(self)->handle_key(event->type == KeyPress, event->xkey.keycode, event->xkey.state);
    return GDK_FILTER_CONTINUE;
}

}  // namespace

X11Shortcuts::X11Shortcuts(Backend& backend) : backend_(backend) {}

X11Shortcuts::~X11Shortcuts() {
    // The filter is removed only if start installed it, using the same function and pointer pair
    // it was added with.
    if (filtering_) gdk_window_remove_filter(gdk_get_default_root_window(), filter_root_event, this);
}

template <class F>
auto X11Shortcuts::on_loop(F&& job) -> std::invoke_result_t<F> {
    // backend_.call throws std::future_error once the loop can no longer run the job, and this
    // turns that into a failed result instead of an exception.
    try {
        return backend_.call(std::forward<F>(job));
    } catch (const std::future_error&) {
        return fail("the event loop has ended");
    }
}

Status X11Shortcuts::start() {
    // A set display_ means start already succeeded, so later registrations reuse the same display,
    // masks and filter.
    if (display_) return {};
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display)) return fail("global shortcuts need an X11 display");
    // The grabs use GDK's own connection, so the key events they produce arrive in the stream the
    // filter sees.
    display_ = gdk_x11_display_get_xdisplay(gdk_display);
    root_ = DefaultRootWindow(display_);
    alt_mask_ = modifier_mask_of(display_, XK_Alt_L, Mod1Mask);
    super_mask_ = modifier_mask_of(display_, XK_Super_L, Mod4Mask);
    num_lock_mask_ = modifier_mask_of(display_, XK_Num_Lock, Mod2Mask);
    // Holding a key sends presses only, no release in between, so a held shortcut fires once.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(display_, True, &detectable);
    gdk_window_add_filter(gdk_get_default_root_window(), filter_root_event, this);
    filtering_ = true;
    return {};
}

// The trap collects errors from all four XGrabKey calls, and the popped value is the error code, 0
// when every grab was granted. With mask 12 and Num Lock on Mod2 (16), the grabs are 12, 14, 28
// and 30, so the shortcut fires with Caps Lock or Num Lock on.
int X11Shortcuts::grab(unsigned keycode, unsigned mask) {
    GdkDisplay* gdk_display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk_display);
    for (const unsigned locks : {0u, static_cast<unsigned>(LockMask), num_lock_mask_, LockMask | num_lock_mask_})
        XGrabKey(display_, static_cast<int>(keycode), mask | locks, root_, False, GrabModeAsync, GrabModeAsync);
    return gdk_x11_display_error_trap_pop(gdk_display);  // syncs: a refused grab shows up here
}

void X11Shortcuts::ungrab(unsigned keycode, unsigned mask) {
    GdkDisplay* gdk_display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk_display);
    for (const unsigned locks : {0u, static_cast<unsigned>(LockMask), num_lock_mask_, LockMask | num_lock_mask_})
        XUngrabKey(display_, static_cast<int>(keycode), mask | locks, root_);
    // Errors from ungrabbing variants that were never granted are discarded.
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

Status X11Shortcuts::register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) {
    return on_loop([&]() -> Status {
        // start runs on the first registration, so the X server is not touched until a shortcut is
        // needed.
        if (auto started = start(); !started) return started;
        if (bindings_.contains(shortcut)) return fail(fmt::format("{} is already registered", shortcut.text()));
        const auto keysym = keysym_of(shortcut.key);
        // Keycode 0 covers both an unknown key name and a keysym with no key on this keyboard.
        const KeyCode keycode = keysym ? XKeysymToKeycode(display_, *keysym) : 0;
        if (!keycode) return fail(fmt::format("the key {} is not on this keyboard", shortcut.key));
        // Example: Control+Alt, with Alt on Mod1, gives ControlMask | Mod1Mask = 4 | 8 = 12.
        unsigned mask = 0;
        if (shortcut.modifiers & kModControl) mask |= ControlMask;
        if (shortcut.modifiers & kModShift) mask |= ShiftMask;
        if (shortcut.modifiers & kModAlt) mask |= alt_mask_;
        if (shortcut.modifiers & kModSuper) mask |= super_mask_;
        if (const int error = grab(keycode, mask); error) {
            // Some variants may have been granted before one was refused: release those.
            ungrab(keycode, mask);
            if (error == BadAccess)
                return fail(fmt::format("the key combination {} is held by another application (X11 BadAccess)",
                                        shortcut.text()));
            return fail(fmt::format("the X server refused the key grab for {} (X11 error {})", shortcut.text(), error));
        }
        // The binding is recorded only after every grab succeeded, so the table never lists a
        // combination the server refused.
        bindings_.emplace(shortcut, Binding{keycode, mask, std::move(handler)});
        return {};
    });
}

Status X11Shortcuts::unregister_shortcut(const Shortcut& shortcut) {
    return on_loop([&]() -> Status {
        // Unregistering a shortcut that is not in the table fails instead of being ignored.
        const auto it = bindings_.find(shortcut);
        if (it == bindings_.end()) return fail(fmt::format("{} is not registered", shortcut.text()));
        // Ungrabbing uses the keycode and mask saved at registration, so it releases exactly what
        // was grabbed.
        ungrab(it->second.keycode, it->second.mask);
        bindings_.erase(it);
        return {};
    });
}

bool X11Shortcuts::is_registered(const Shortcut& shortcut) {
    try {
        // Answers false once the loop has ended, instead of throwing.
        return backend_.call([&] { return bindings_.contains(shortcut); });
    } catch (const std::future_error&) {
        return false;
    }
}

void X11Shortcuts::handle_key(bool press, unsigned keycode, unsigned state) {
    // The Caps Lock and Num Lock bits are left out, so a state with Caps Lock on, such as 12 | 2 =
    // 14, still masks to 12 and matches.
    const unsigned relevant = ControlMask | ShiftMask | alt_mask_ | super_mask_;
    // A handler may register or unregister shortcuts: collect first, call after.
    std::vector<std::pair<Shortcut, ShortcutHandler>> calls;
    for (auto& [shortcut, binding] : bindings_) {
        if (binding.keycode != keycode) continue;
        if (press) {
            // A press must carry exactly the bound modifiers, so Control+Shift+K does not fire a
            // Control+K binding. A further press while the binding is down is skipped.
            if ((state & relevant) != binding.mask || binding.down) continue;
            binding.down = true;
        } else {
            // Modifiers may be let go before the key: a release matches by the key alone.
            if (!binding.down) continue;
            binding.down = false;
        }
        // The handler is copied, so a handler that erases its own binding still runs from the
        // copy.
        calls.emplace_back(shortcut, binding.handler);
    }
    // Handlers run only after the loop over bindings_ has finished, each told whether this was a
    // press or a release.
    for (const auto& [shortcut, handler] : calls)
        if (handler) handler(shortcut, press ? ShortcutState::pressed : ShortcutState::released);
}

}  // namespace tesvar::platform::gtk
