#include "platform/CX11WindowList.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace platform {
namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
    void operator()(void* data) const {
        if (data) XFree(data);
    }
};

// Swallows protocol errors: a window may vanish between listing and reading.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

// Reads a property of 8-bit or 32-bit items; empty when missing.
struct Property {
    std::unique_ptr<unsigned char, XFreeDeleter> data;
    unsigned long nItems = 0;
    int nFormat = 0;
    Atom type = None;
};

Property ReadProperty(Display* display, Window window, Atom name, Atom requestedType) {
    Property property;
    unsigned long bytesAfter = 0;
    unsigned char* data = nullptr;
    // 64 KiB of 32-bit items is far more than any title or client list needs.
    if (XGetWindowProperty(display, window, name, 0, 16384, False, requestedType, &property.type,
                           &property.nFormat, &property.nItems, &bytesAfter, &data) != Success) {
        return Property();
    }
    property.data.reset(data);
    return property;
}

std::vector<Window> ClientWindows(Display* display, Window root) {
    std::vector<Window> windows;
    Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
    Property list = ReadProperty(display, root, clientList, XA_WINDOW);
    if (list.data && list.nFormat == 32 && list.nItems > 0) {
        // Format 32 items arrive as longs whatever the platform's word size.
        const auto* ids = reinterpret_cast<const unsigned long*>(list.data.get());
        windows.assign(ids, ids + list.nItems);
        return windows;
    }
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) && children) {
        windows.assign(children, children + count);
        XFree(children);
    }
    return windows;
}

std::string ReadTitle(Display* display, Window window) {
    Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8String = XInternAtom(display, "UTF8_STRING", False);
    Property name = ReadProperty(display, window, netWmName, utf8String);
    if (name.data && name.nFormat == 8 && name.type == utf8String) {
        return std::string(reinterpret_cast<const char*>(name.data.get()), name.nItems);
    }
    XTextProperty text{};
    if (!XGetWMName(display, window, &text) || !text.value) return std::string();
    std::string title;
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(display, &text, &list, &count) >= Success && list) {
        if (count > 0 && list[0]) title = list[0];
        XFreeStringList(list);
    }
    XFree(text.value);
    return title;
}

std::string ReadClass(Display* display, Window window) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return std::string();
    std::string className = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return className;
}

// A window manager unmaps the clients it iconifies and, often, those on
// other workspaces; it marks both as managed with WM_STATE Normal or Iconic,
// and the ones on a workspace with _NET_WM_DESKTOP. Such a window counts as
// shown, as a minimized window does on the desktop the client came from; a
// withdrawn (hidden) one does not.
bool IsManagedByWindowManager(Display* display, Window window) {
    Atom wmState = XInternAtom(display, "WM_STATE", False);
    Property state = ReadProperty(display, window, wmState, wmState);
    if (state.data && state.nFormat == 32 && state.nItems >= 1) {
        const auto* values = reinterpret_cast<const unsigned long*>(state.data.get());
        if (values[0] == NormalState || values[0] == IconicState) return true;
    }
    Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
    Property workspace = ReadProperty(display, window, desktop, XA_CARDINAL);
    return workspace.data && workspace.nFormat == 32 && workspace.nItems >= 1;
}

bool IsVisible(Display* display, Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    return attributes.map_state == IsViewable || IsManagedByWindowManager(display, window);
}

}  // namespace

std::vector<X11TopLevelWindow> CX11WindowList::Enumerate(const std::string& displayName) {
    DisplayPtr display(XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str()));
    if (!display) return {};
    // The handler is process-wide; this only runs on short-lived private connections.
    auto previousHandler = XSetErrorHandler(IgnoreXErrors);
    std::vector<X11TopLevelWindow> result;
    Window root = DefaultRootWindow(display.get());
    for (Window window : ClientWindows(display.get(), root)) {
        X11TopLevelWindow entry;
        entry.nWindowId = window;
        entry.bVisible = IsVisible(display.get(), window);
        entry.strTitleUtf8 = ReadTitle(display.get(), window);
        entry.strClassUtf8 = ReadClass(display.get(), window);
        result.push_back(std::move(entry));
    }
    XSync(display.get(), False);
    XSetErrorHandler(previousHandler);
    return result;
}

}  // namespace platform
