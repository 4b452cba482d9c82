#pragma once
// Finding the benches' windows on the X server by their titles.
#include <X11/Xlib.h>

#include <cstring>

// The window's title as the window manager shows it (UTF-8), else its plain name.
inline bool titled(Display* display, Window window, const char* name) {
    const Atom utf8_title = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long length = 0, after = 0;
    unsigned char* value = nullptr;
    bool same = false;
    if (XGetWindowProperty(display, window, utf8_title, 0, 1024, False, utf8, &type, &format, &length, &after, &value) == Success &&
        value) {
        same = std::strcmp(reinterpret_cast<char*>(value), name) == 0;
        XFree(value);
        return same;
    }
    char* title = nullptr;
    if (XFetchName(display, window, &title) && title) same = std::strcmp(title, name) == 0;
    if (title) XFree(title);
    return same;
}

// The mapped top-level window titled `name`, or 0.
inline Window find_named(Display* display, Window root, const char* name) {
    Window r, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, root, &r, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (titled(display, children[i], name) && XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}
