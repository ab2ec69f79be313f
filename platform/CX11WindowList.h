#pragma once
#include <string>
#include <vector>

namespace platform {

// One top-level client window of the X display, as the client count sees it.
struct X11TopLevelWindow {
    unsigned long nWindowId = 0;
    bool bVisible = false;  // viewable, or managed by a window manager (minimized, other workspace)
    std::string strTitleUtf8;  // _NET_WM_NAME, else WM_NAME
    std::string strClassUtf8;  // class part of WM_CLASS
};

// Lists the top-level client windows of a display: the window manager's
// _NET_CLIENT_LIST when one is published, otherwise the root window's
// children. Opens its own connection (displayName empty: $DISPLAY), so it is
// callable from any thread; an unreachable display gives an empty list.
class CX11WindowList {
public:
    static std::vector<X11TopLevelWindow> Enumerate(const std::string& displayName = "");
};

}  // namespace platform
