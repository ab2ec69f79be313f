#pragma once
#include <atspi/atspi.h>
#include <sys/types.h>

#include <functional>
#include <string>

// The one walk of a program's accessibility tree (AT-SPI) that the tests'
// reads (AccessibleTree.h) and the dialog answerer (zelto-test-dialogs) share:
// where a program's elements are, what they say and how they are pressed or
// typed into. Every walk is bounded in depth and breadth, and every call to
// the program gives up after a second, so a hung program never hangs a test.
namespace gui_test {

// One element of a program's accessibility tree, as read at one moment.
struct SAccessible {
    std::string role;  // AT-SPI's role name: "label", "toggle button", "status bar", ...
    std::string name;
    std::string text;  // the text of elements with a text interface
    int depth = 0;     // 0: the application, 1: its windows
    bool checked = false;
    bool showing = false;
    bool sensitive = false;
    int x = 0, y = 0, width = 0, height = 0;  // on the screen
};

namespace AccessibleWalk {

constexpr int kMaxDepth = 40;
constexpr int kMaxChildren = 400;

// Connects this process to the accessibility bus of its session bus, once.
bool Connect();
// The application element of the program with this process id, referenced
// (the caller unrefs it), or null while it has none on the bus.
AtspiAccessible* Application(pid_t pid);

std::string NameOf(AtspiAccessible* element);
AtspiRole RoleOf(AtspiAccessible* element);
bool HasState(AtspiAccessible* element, AtspiStateType state);
// Everything a test reads of one element.
SAccessible Describe(AtspiAccessible* element, int depth);

// What a visitor tells the walk after seeing an element.
enum class EVisit { Enter, Skip, Stop };
// Visits `root` (at `depth`) and what lies below it, depth first, in tree
// order; Skip leaves an element's children out, Stop ends the walk.
// True when a visitor stopped it.
bool Walk(AtspiAccessible* root, int depth,
          const std::function<EVisit(AtspiAccessible* element, int depth)>& visit);
// The first element below `root` (not root itself) for which `take` holds,
// referenced, or null.
AtspiAccessible* FindBelow(AtspiAccessible* root,
                           const std::function<bool(AtspiAccessible* element)>& take);

// Runs the element's first action (a button's or menu item's "click"), as a
// screen reader's user presses it.
bool DoDefaultAction(AtspiAccessible* element);
// Replaces the text of an editable element.
bool SetText(AtspiAccessible* element, const std::string& text);

}  // namespace AccessibleWalk
}  // namespace gui_test
