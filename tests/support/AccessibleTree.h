#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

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

// One element of a program's accessibility tree, flattened depth first.
struct SAccessible {
    std::string role;  // AT-SPI's role name: "label", "toggle button", "status bar", ...
    std::string name;
    std::string text;  // the text of elements with a text interface
    int depth = 0;
    bool checked = false;
    bool showing = false;
    bool sensitive = false;
    int x = 0, y = 0, width = 0, height = 0;  // on the screen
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
// Types the text into the first password or text field of the window.
bool TypeInto(pid_t pid, const std::string& windowName, const std::string& text);

// The buttons of the main window's toolbar, left to right: the first four
// buttons of the tree, check ("toggle button") or push ("push button").
std::vector<SAccessible> ToolbarButtons(pid_t pid);
// Waits until the toolbar is on the screen, which is also when the window
// has its size (bounded).
bool WaitForToolbar(pid_t pid, int timeoutMs);
// Waits until the index-th toggle button (the toolbar's, left to right) is
// checked or not (bounded).
bool WaitForToggleButton(pid_t pid, size_t index, bool checked, int timeoutMs);
// Waits until the pane's text starts with prefix (bounded).
bool WaitForPaneText(pid_t pid, int pane, const std::string& prefix, int timeoutMs);
// Waits until an element of the role whose name starts with namePrefix
// shows text containing `text` (bounded); the last text read when it failed.
bool WaitForAccessibleText(pid_t pid, const std::string& role, const std::string& namePrefix,
                           const std::string& text, int timeoutMs, std::string* lastText = nullptr);

}  // namespace gui_test
