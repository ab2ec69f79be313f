// The window list the client count reads, against windows made here on a
// private X server.
// gtest first: Xlib's macros (None, Bool) would break its headers.
// clang-format off
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "platform/CX11WindowList.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

using gui_test::XvfbServer;
using platform::CX11WindowList;
using platform::X11TopLevelWindow;

namespace {

// These are named objects because the case table below stores pointers to them, with null for "no
// WM_STATE". They are long because Xlib takes 32-bit property items as C longs, whatever the size
// of a long.
const long kNormal = NormalState;
const long kIconic = IconicState;
const long kWithdrawn = WithdrawnState;

// gtest builds a new fixture for each test, so each has an X server of its own. Windows and root
// properties such as _NET_CLIENT_LIST set by one test do not reach the next.
class X11WindowListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Xvfb.Start());
        m_pDisplay = XOpenDisplay(m_Xvfb.Display().c_str());
        ASSERT_NE(m_pDisplay, nullptr);
    }
    void TearDown() override {
        // gtest runs TearDown even after a failed assertion in SetUp, so the display may still be
        // null here. Closing the connection also destroys the windows made over it, which is why
        // no test destroys its own.
        if (m_pDisplay) XCloseDisplay(m_pDisplay);
    }

    Window MakeWindow(bool mapped) {
        Window window =
            XCreateSimpleWindow(m_pDisplay, DefaultRootWindow(m_pDisplay), 0, 0, 50, 50, 0, 0, 0);
        if (mapped) XMapWindow(m_pDisplay, window);
        // Xlib only queues requests. The list is read by display name and not through this
        // connection, so the window must have reached the server before the helper returns.
        XSync(m_pDisplay, False);
        return window;
    }
    void SetUtf8Title(Window window, const std::string& title) {
        // Format 8 means the length counts bytes, not characters, and the terminating null is not
        // stored.
        XChangeProperty(m_pDisplay, window, XInternAtom(m_pDisplay, "_NET_WM_NAME", False),
                        XInternAtom(m_pDisplay, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(title.size()));
        XSync(m_pDisplay, False);
    }
    void SetClass(Window window, const char* name, const char* className) {
        // XClassHint has non-const members, but XSetClassHint only reads them, so the casts are
        // harmless even for string literals.
        XClassHint hint{const_cast<char*>(name), const_cast<char*>(className)};
        XSetClassHint(m_pDisplay, window, &hint);
        XSync(m_pDisplay, False);
    }
    // Takes a fresh list on each call, so it sees changes made since the last one. An empty result
    // means the window is not listed at all, which differs from listed but not visible.
    std::optional<X11TopLevelWindow> Find(Window window) {
        for (const auto& entry : CX11WindowList::Enumerate(m_Xvfb.Display())) {
            if (entry.nWindowId == window) return entry;
        }
        return std::nullopt;
    }

    XvfbServer m_Xvfb;
    Display* m_pDisplay = nullptr;
};

}  // namespace

// Without a window manager the root's children are the list; the UTF-8 title
// wins over WM_NAME, and only the class part of WM_CLASS is taken.
TEST_F(X11WindowListTest, RootChildrenWithTitleClassAndVisibility) {
    Window shown = MakeWindow(true);
    SetUtf8Title(shown, "Dadadaz Idoroz Iroved - [ version：3.0  -  127.0.0.1 : 1]");
    // WM_NAME is written after the UTF-8 title, so the title expected below cannot win just by
    // being the latest.
    XStoreName(m_pDisplay, shown, "old name");
    SetClass(shown, "zelto", "Zelto");
    Window hidden = MakeWindow(false);
    XStoreName(m_pDisplay, hidden, "plain WM_NAME");
    // XStoreName does not wait for the server, unlike the helpers above, so the last title needs
    // this sync before the list is read.
    XSync(m_pDisplay, False);

    auto first = Find(shown);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->bVisible);
    EXPECT_EQ(first->strTitleUtf8, "Dadadaz Idoroz Iroved - [ version：3.0  -  127.0.0.1 : 1]");
    EXPECT_EQ(first->strClassUtf8, "Zelto");
    auto second = Find(hidden);
    ASSERT_TRUE(second);
    // A window that was never mapped is still listed; only its visible flag is false.
    EXPECT_FALSE(second->bVisible);
    EXPECT_EQ(second->strTitleUtf8, "plain WM_NAME");
    EXPECT_EQ(second->strClassUtf8, "");
}

// A window manager's client list replaces the root's children; an iconified
// client (unmapped, WM_STATE Iconic) still counts as shown.
TEST_F(X11WindowListTest, ClientListOfAWindowManagerIsUsed) {
    // The listed window is unmapped and the unlisted one is mapped, so a list taken from the
    // root's children, or visibility taken from mapping alone, would give the opposite answer.
    Window listed = MakeWindow(false);
    Window unlisted = MakeWindow(true);
    // WM_STATE holds two items, the state and the icon window; 0 means there is no icon window.
    const long iconic[2] = {IconicState, 0};
    Atom wmState = XInternAtom(m_pDisplay, "WM_STATE", False);
    XChangeProperty(m_pDisplay, listed, wmState, wmState, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(iconic), 2);
    const unsigned long clients[1] = {listed};
    XChangeProperty(m_pDisplay, DefaultRootWindow(m_pDisplay),
                    XInternAtom(m_pDisplay, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(clients), 1);
    XSync(m_pDisplay, False);

    auto windows = CX11WindowList::Enumerate(m_Xvfb.Display());
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].nWindowId, listed);
    EXPECT_TRUE(windows[0].bVisible);
    EXPECT_FALSE(Find(unlisted));
}

// A window manager unmaps minimized clients and clients on other workspaces;
// its marks say whether the window is still shown somewhere.
TEST_F(X11WindowListTest, UnmappedWindowCountsByTheWindowManagersMarks) {
    const struct {
        const char* name;
        const long* wmState;  // null: no WM_STATE
        bool onWorkspace;     // _NET_WM_DESKTOP set
        bool visible;
    } cases[] = {
        {"NormalOnAnotherWorkspace", &kNormal, false, true},
        {"Iconic", &kIconic, false, true},
        {"WorkspaceOnly", nullptr, true, true},
        {"Withdrawn", &kWithdrawn, false, false},
        {"Unmarked", nullptr, false, false},
    };
    // Windows of earlier cases stay on the server. That does no harm, as Find picks by window id,
    // and with no _NET_CLIENT_LIST set here the root's children are listed.
    for (const auto& c : cases) {
        Window window = MakeWindow(false);
        if (c.wmState) {
            const long state[2] = {*c.wmState, 0};
            Atom wmState = XInternAtom(m_pDisplay, "WM_STATE", False);
            XChangeProperty(m_pDisplay, window, wmState, wmState, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(state), 2);
        }
        if (c.onWorkspace) {
            // Workspaces count from 0, so this is the second one. The property being there is what
            // the WorkspaceOnly case relies on, as it has no WM_STATE.
            const long desktop = 1;
            XChangeProperty(m_pDisplay, window, XInternAtom(m_pDisplay, "_NET_WM_DESKTOP", False),
                            XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&desktop), 1);
        }
        XSync(m_pDisplay, False);
        auto found = Find(window);
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(found->bVisible, c.visible) << c.name;
    }
}

// Needs no fixture, since the point is a display without a server: the call has to return normally
// with nothing in the list.
TEST(X11WindowListNoDisplayTest, UnreachableDisplayGivesAnEmptyList) {
    EXPECT_TRUE(CX11WindowList::Enumerate(":4095").empty());
}
