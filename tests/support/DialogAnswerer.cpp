// zelto-test-dialogs PID OUTPUT ANSWERS
//
// Answers the program's dialogs from outside, as a person with a screen
// reader would: it watches the accessibility tree of process PID, appends one
// line "ZELTO_TEST_DIALOG <kind> caption=<caption> text=<text>" to OUTPUT for
// every dialog that shows (kind: CheckDlg, AboutDlg or MessageBox), and
// answers it with the next of the comma-separated ANSWERS a moment later:
// "ok", "cancel", or "text:<typed>" (typed into the field, then OK). With the
// answers used up a dialog waits for a person. Ends with the program, and
// after an hour at the latest.
#include <atspi/atspi.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "TestProcessLeaks.h"

namespace {

constexpr int kPollMs = 100;
constexpr int kAnswerDelayMs = 300;  // the dialog is really on the screen by then
// 3,600,000 ms / 100 ms = 36000 polls.
constexpr int kMaxPolls = 3600 * 1000 / kPollMs;
// Ends the recursion of FindBelow: it looks at most 20 levels below the element it is given.
constexpr int kMaxDepth = 20;

// Takes over the string and frees it; null, as a failed call returns, becomes an empty text.
std::string Take(gchar* text) {
    std::string taken = text ? text : "";
    g_free(text);
    return taken;
}

std::string NameOf(AtspiAccessible* element) {
    return Take(atspi_accessible_get_name(element, nullptr));
}

AtspiRole RoleOf(AtspiAccessible* element) { return atspi_accessible_get_role(element, nullptr); }

// An element whose states cannot be read counts as not showing.
bool Showing(AtspiAccessible* element) {
    AtspiStateSet* states = atspi_accessible_get_state_set(element);
    if (!states) return false;
    const bool showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    g_object_unref(states);
    return showing;
}

// The first element below `element` (depth first) for which `take` holds; referenced.
template <typename Take>
AtspiAccessible* FindBelow(AtspiAccessible* element, const Take& take, int depth = 0) {
    if (depth >= kMaxDepth) return nullptr;
    const gint count = atspi_accessible_get_child_count(element, nullptr);
    for (gint index = 0; index < count; ++index) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(element, index, nullptr);
        // The tree belongs to another process and can change between the count and this call, so a
        // missing child is skipped.
        if (!child) continue;
        // The child goes to the caller with its reference, so the caller must release it. `take`
        // sees an element before the elements below it, and the starting element is not tested.
        if (take(child)) return child;
        AtspiAccessible* found = FindBelow(child, take, depth + 1);
        // The element found below holds its own reference, so releasing its parent here does not
        // affect it.
        g_object_unref(child);
        if (found) return found;
    }
    return nullptr;
}

// Programs are the children of the desktop element. The result is null until the program has
// joined the accessibility bus; otherwise the caller releases it.
AtspiAccessible* Application(pid_t pid) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return nullptr;
    AtspiAccessible* found = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint index = 0; index < count && !found; ++index) {
        AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, index, nullptr);
        if (!application) continue;
        if (static_cast<pid_t>(atspi_accessible_get_process_id(application, nullptr)) == pid) {
            found = application;
        } else {
            g_object_unref(application);
        }
    }
    g_object_unref(desktop);
    return found;
}

// Two names are accepted because the button may be labelled in English or Chinese. The role is
// compared too, so a label with the same words is not taken for the button.
bool Press(AtspiAccessible* dialog, const char* name, const char* otherName) {
    AtspiAccessible* button = FindBelow(dialog, [&](AtspiAccessible* element) {
        const std::string shown = NameOf(element);
        return RoleOf(element) == ATSPI_ROLE_PUSH_BUTTON && (shown == name || shown == otherName);
    });
    if (!button) return false;
    AtspiAction* action = atspi_accessible_get_action_iface(button);
    // Action 0 is the button's first one. False also covers a button that offers no actions.
    const bool done = action && atspi_action_do_action(action, 0, nullptr);
    if (action) g_object_unref(action);
    g_object_unref(button);
    return done;
}

// Replaces the field's whole content instead of adding to it. Without a password or text field it
// does nothing, and Answer still presses OK.
void Type(AtspiAccessible* dialog, const std::string& text) {
    AtspiAccessible* field = FindBelow(dialog, [](AtspiAccessible* element) {
        const AtspiRole role = RoleOf(element);
        return role == ATSPI_ROLE_PASSWORD_TEXT || role == ATSPI_ROLE_TEXT;
    });
    if (!field) return;
    if (AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(field)) {
        atspi_editable_text_set_text_contents(editable, text.c_str(), nullptr);
        g_object_unref(editable);
    }
    g_object_unref(field);
}

// "text:abc" types "abc" before pressing OK, because OK may close the dialog. An answer that is
// neither "cancel" nor starts with "text:" presses OK, an empty one included.
void Answer(AtspiAccessible* dialog, const std::string& answer) {
    if (answer.rfind("text:", 0) == 0) {
        Type(dialog, answer.substr(5));
        Press(dialog, "OK", "确定");
    } else if (answer == "cancel") {
        Press(dialog, "Cancel", "取消");
    } else {
        Press(dialog, "OK", "确定");
    }
}

// Takes the first label in depth-first order, or an empty text when the dialog has none.
std::string FirstLabel(AtspiAccessible* dialog) {
    AtspiAccessible* label = FindBelow(
        dialog, [](AtspiAccessible* element) { return RoleOf(element) == ATSPI_ROLE_LABEL; });
    if (!label) return std::string();
    const std::string text = NameOf(label);
    g_object_unref(label);
    return text;
}

// Opens and closes the file for each line, so a test reading it meanwhile sees the line at once.
void Report(const std::string& output, const std::string& line) {
    if (FILE* file = std::fopen(output.c_str(), "a")) {
        std::fputs(line.c_str(), file);
        std::fclose(file);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: zelto-test-dialogs PID OUTPUT ANSWERS\n");
        return 2;
    }
    const pid_t pid = static_cast<pid_t>(std::atoi(argv[1]));
    const std::string output = argv[2];
    std::deque<std::string> answers;
    // "ok,text:ab,cancel" becomes three answers. A comma always separates, so typed text cannot
    // contain one; a comma at the very end adds no answer.
    for (std::string list = argv[3]; !list.empty();) {
        const size_t comma = list.find(',');
        answers.push_back(list.substr(0, comma));
        list = comma == std::string::npos ? std::string() : list.substr(comma + 1);
    }
    if (atspi_init() < 0) return 1;
    // One second for a call and five seconds for a program that is just starting, so a program
    // that does not respond cannot hold up the loop for good.
    atspi_set_timeout(1000, 5000);
    // Kept referenced, so that a later dialog never takes the place of one seen.
    std::vector<AtspiAccessible*> seen;
    // Signal 0 sends nothing and only asks whether the process exists. A finished process still
    // counts until its parent has reaped it.
    for (int poll = 0; poll < kMaxPolls && kill(pid, 0) == 0; ++poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        AtspiAccessible* application = Application(pid);
        // The program may not have joined the bus yet, so this is tried again at the next poll.
        if (!application) continue;
        const gint count = atspi_accessible_get_child_count(application, nullptr);
        for (gint index = 0; index < count; ++index) {
            AtspiAccessible* window =
                atspi_accessible_get_child_at_index(application, index, nullptr);
            if (!window) continue;
            const AtspiRole role = RoleOf(window);
            // A dialog that is not showing yet is not recorded, so later polls look at it again.
            // Seen dialogs are recognised by their object's address.
            const bool fresh = (role == ATSPI_ROLE_DIALOG || role == ATSPI_ROLE_ALERT) &&
                               Showing(window) &&
                               std::find(seen.begin(), seen.end(), window) == seen.end();
            if (!fresh) {
                g_object_unref(window);
                continue;
            }
            // The reference moves into `seen` and is released only after the loop, which is why
            // this path has no unref of its own.
            seen.push_back(window);
            const std::string caption = NameOf(window);
            // The caption alone decides the kind, and any caption but these two counts as a
            // MessageBox. Only that kind has its text read.
            const std::string kind = caption == "Check"      ? "CheckDlg"
                                     : caption == "版权信息" ? "AboutDlg"
                                                             : "MessageBox";
            const std::string text = kind == "MessageBox" ? FirstLabel(window) : std::string();
            // Written before the answer, while the dialog is still there, and also when no answer
            // is left.
            Report(output,
                   "ZELTO_TEST_DIALOG " + kind + " caption=" + caption + " text=" + text + "\n");
            // The dialog is already in `seen`, so while it waits it is not reported again.
            if (answers.empty()) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerDelayMs));
            Answer(window, answers.front());
            // The answer is used up even if the button was not found, so the next dialog gets the
            // next answer.
            answers.pop_front();
        }
        g_object_unref(application);
    }
    for (AtspiAccessible* window : seen) g_object_unref(window);
    return 0;
}
