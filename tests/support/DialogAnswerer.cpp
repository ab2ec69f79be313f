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

constexpr int kPollMs = 100;
constexpr int kAnswerDelayMs = 300;  // a person answers a moment after the box shows
constexpr int kMaxPolls = 3600 * 1000 / kPollMs;

bool Press(AtspiAccessible* dialog, const char* name, const char* otherName) {
    AtspiAccessible* button = Walk::FindBelow(dialog, [&](AtspiAccessible* element) {
        if (Walk::RoleOf(element) != ATSPI_ROLE_PUSH_BUTTON) return false;
        const std::string shown = Walk::NameOf(element);
        return shown == name || shown == otherName;
    });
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

std::string FirstLabel(AtspiAccessible* dialog) {
    AtspiAccessible* label = Walk::FindBelow(
        dialog, [](AtspiAccessible* element) { return Walk::RoleOf(element) == ATSPI_ROLE_LABEL; });
    if (!label) return std::string();
    const std::string text = Walk::NameOf(label);
    g_object_unref(label);
    return text;
}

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
    for (int poll = 0; poll < kMaxPolls && kill(pid, 0) == 0; ++poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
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
            std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerDelayMs));
            Answer(window, answers.front());
            answers.pop_front();
        }
        g_object_unref(application);
    }
    for (AtspiAccessible* window : seen) g_object_unref(window);
    return 0;
}
