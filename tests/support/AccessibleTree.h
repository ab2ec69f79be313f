#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "AccessibleWalk.h"
#include "ChildProcess.h"
#include "TempFolder.h"

// The window read as a person's assistive tools read it: through the
// accessibility tree (AT-SPI) on a private session bus, never through output
// the program prints for tests.
namespace gui_test {

// A private D-Bus session bus for one test process. Start() also makes it the
// process's own session bus (DBUS_SESSION_BUS_ADDRESS), so the programs the
// test starts reach the same accessibility bus as its reads. Stopped with the
// object; the accessibility bus the first program asks for ends with it.
class SessionBus {
public:
    ~SessionBus();
    bool Start();
    const std::string& Address() const { return m_strAddress; }

private:
    // The runtime folder of the bus and of the accessibility bus it starts, so
    // that tests side by side never share a socket.
    TempFolder m_Folder{"zelto-bus-"};
    ChildProcess m_Process;
    std::string m_strAddress;
};

// The tree of every window of the program with this process id (empty while
// it has none on the bus). Bounded in depth and breadth.
std::vector<SAccessible> AccessibleTree(pid_t pid);

// The texts of the status bar's panes, left to right (empty: no status bar).
std::vector<std::string> StatusPaneTexts(pid_t pid);
// The first element of the role whose name starts with namePrefix.
std::optional<SAccessible> FindAccessible(pid_t pid, const std::string& role,
                                          const std::string& namePrefix);
// The elements of a role, in tree order.
std::vector<SAccessible> AccessiblesOfRole(pid_t pid, const std::string& role);

// The text of the first text element inside the program's window of this
// name (a frame or a dialog), if it has one.
std::optional<std::string> WindowText(pid_t pid, const std::string& windowName);
// Presses the button of this name inside the program's window of this name
// (a dialog's "OK"), as a screen reader's user does; false when none is there.
bool PressButton(pid_t pid, const std::string& windowName, const std::string& buttonName);
// Runs the action (a button's or menu item's "click") of the first element
// of this role and name in any of the program's windows; false when there is
// none or it refused. A toolbar button is pressed so, without the pointer.
bool PressAccessible(pid_t pid, const std::string& role, const std::string& name);
// Presses it as soon as it is there and sensitive (bounded).
bool WaitToPress(pid_t pid, const std::string& role, const std::string& name, int timeoutMs);
// Types the text into the first password or text field of the window.
bool TypeInto(pid_t pid, const std::string& windowName, const std::string& text);

// The children of the main window's tool bar, left to right, all of them:
// its check ("toggle button") and push ("push button") buttons, and
// whatever else a change put there.
std::vector<SAccessible> ToolbarButtons(pid_t pid);
// Waits until the tool bar and each of its buttons are on the screen, which
// is also when the window has its size (bounded).
bool WaitForToolbar(pid_t pid, int timeoutMs);
// Waits until the index-th toggle button of the tool bar (left to right) is
// checked or not (bounded).
bool WaitForToggleButton(pid_t pid, size_t index, bool checked, int timeoutMs);
// Waits until the pane's text starts with prefix (bounded).
bool WaitForPaneText(pid_t pid, int pane, const std::string& prefix, int timeoutMs);
// Waits until an element of the role whose name starts with namePrefix
// shows text containing `text` (bounded); the last text read when it failed.
bool WaitForAccessibleText(pid_t pid, const std::string& role, const std::string& namePrefix,
                           const std::string& text, int timeoutMs, std::string* lastText = nullptr);

// Waits until none of the program's dialogs and message boxes is on the
// screen (bounded).
bool WaitForNoDialog(pid_t pid, int timeoutMs);

// The tree as indented lines (role, name, text, states), for a failure's message.
std::string DumpTree(const std::vector<SAccessible>& tree);

}  // namespace gui_test
