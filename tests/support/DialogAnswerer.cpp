// zelto-test-dialogs PID OUTPUT ANSWERS
//
// Answers the program's dialogs from outside, as a person with a screen
// reader would: it watches the accessibility tree of process PID, appends one
// line "ZELTO_TEST_DIALOG <kind> caption=<caption> text=<text>" to OUTPUT for
// every dialog that shows (kind: CheckDlg, AboutDlg or MessageBox), and
// answers it with the next of the comma-separated ANSWERS once the button
// that answer presses is on the screen and can be pressed: "ok", "cancel", or
// "text:<typed>" (typed into the field, then OK). With the answers used up a
// dialog waits for a person. Ends with the program, and after an hour at the
// latest.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "AccessibleWalk.h"
#include "TestProcessLeaks.h"

namespace {

namespace Walk = gui_test::AccessibleWalk;

// The tree is read at this pace; it decides nothing, each look finds what has shown by then.
constexpr int kPollMs = 100;
constexpr auto kLifetime = std::chrono::hours(1);

// A dialog seen and the answer it gets once its button can be pressed.
struct SPending {
    AtspiAccessible* dialog;
    std::string answer;
};

// The push button an answer presses (named in English or Chinese), referenced, or null while
// the dialog has none.
AtspiAccessible* ButtonFor(AtspiAccessible* dialog, const std::string& answer) {
    const bool cancel = answer == "cancel";
    const char* name = cancel ? "Cancel" : "OK";
    const char* otherName = cancel ? "取消" : "确定";
    return Walk::FindBelow(dialog, [&](AtspiAccessible* element) {
        if (Walk::RoleOf(element) != ATSPI_ROLE_PUSH_BUTTON) return false;
        const std::string shown = Walk::NameOf(element);
        return shown == name || shown == otherName;
    });
}

// True once the answer's button is on the screen and takes a press: a dialog mapped a moment
// ago may still be laying out its buttons or have them insensitive.
bool ReadyFor(AtspiAccessible* dialog, const std::string& answer) {
    AtspiAccessible* button = ButtonFor(dialog, answer);
    if (!button) return false;
    const bool ready = Walk::HasState(button, ATSPI_STATE_SHOWING) &&
                       Walk::HasState(button, ATSPI_STATE_SENSITIVE) &&
                       Walk::HasState(button, ATSPI_STATE_ENABLED);
    g_object_unref(button);
    return ready;
}

bool Press(AtspiAccessible* dialog, const std::string& answer) {
    AtspiAccessible* button = ButtonFor(dialog, answer);
    if (!button) return false;
    const bool done = Walk::DoDefaultAction(button);
    g_object_unref(button);
    return done;
}

void Type(AtspiAccessible* dialog, const std::string& text) {
    AtspiAccessible* field = Walk::FindBelow(dialog, [](AtspiAccessible* element) {
        const AtspiRole role = Walk::RoleOf(element);
        return role == ATSPI_ROLE_PASSWORD_TEXT || role == ATSPI_ROLE_TEXT;
    });
    if (!field) return;
    Walk::SetText(field, text);
    g_object_unref(field);
}

bool Answer(AtspiAccessible* dialog, const std::string& answer) {
    if (answer.rfind("text:", 0) == 0) Type(dialog, answer.substr(5));
    return Press(dialog, answer);
}

std::string FirstLabel(AtspiAccessible* dialog) {
    AtspiAccessible* label = Walk::FindBelow(
        dialog, [](AtspiAccessible* element) { return Walk::RoleOf(element) == ATSPI_ROLE_LABEL; });
    if (!label) return std::string();
    const std::string text = Walk::NameOf(label);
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
    for (std::string list = argv[3]; !list.empty();) {
        const size_t comma = list.find(',');
        answers.push_back(list.substr(0, comma));
        list = comma == std::string::npos ? std::string() : list.substr(comma + 1);
    }
    if (!Walk::Connect()) return 1;
    // Kept referenced, so that a later dialog never takes the place of one seen.
    std::vector<AtspiAccessible*> seen;
    std::vector<SPending> pending;
    const auto deadline = std::chrono::steady_clock::now() + kLifetime;
    while (std::chrono::steady_clock::now() < deadline && kill(pid, 0) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        // A dialog that went away unanswered (closed otherwise) keeps its answer used.
        std::erase_if(pending, [](const SPending& item) {
            if (!Walk::HasState(item.dialog, ATSPI_STATE_SHOWING)) return true;
            return ReadyFor(item.dialog, item.answer) && Answer(item.dialog, item.answer);
        });
        AtspiAccessible* application = Walk::Application(pid);
        if (!application) continue;
        const gint count =
            std::min(atspi_accessible_get_child_count(application, nullptr), Walk::kMaxChildren);
        for (gint index = 0; index < count; ++index) {
            AtspiAccessible* window =
                atspi_accessible_get_child_at_index(application, index, nullptr);
            if (!window) continue;
            const AtspiRole role = Walk::RoleOf(window);
            const bool fresh = (role == ATSPI_ROLE_DIALOG || role == ATSPI_ROLE_ALERT) &&
                               Walk::HasState(window, ATSPI_STATE_SHOWING) &&
                               std::find(seen.begin(), seen.end(), window) == seen.end();
            if (!fresh) {
                g_object_unref(window);
                continue;
            }
            seen.push_back(window);
            const std::string caption = Walk::NameOf(window);
            const std::string kind = caption == "Check"      ? "CheckDlg"
                                     : caption == "版权信息" ? "AboutDlg"
                                                             : "MessageBox";
            const std::string text = kind == "MessageBox" ? FirstLabel(window) : std::string();
            Report(output,
                   "ZELTO_TEST_DIALOG " + kind + " caption=" + caption + " text=" + text + "\n");
            if (answers.empty()) continue;
            // Answered now when its button takes the press, else at a later look.
            pending.push_back({window, answers.front()});
            answers.pop_front();
            if (ReadyFor(window, pending.back().answer) && Answer(window, pending.back().answer))
                pending.pop_back();
        }
        g_object_unref(application);
    }
    for (AtspiAccessible* window : seen) g_object_unref(window);
    return 0;
}
