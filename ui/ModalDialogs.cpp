#include "ui/ModalDialogs.h"

#include <algorithm>
#include <vector>

namespace ui {

namespace ModalDialogs {

namespace {
// Innermost last; touched by the UI thread only.
std::vector<GtkDialog*> g_running;
}  // namespace

int Run(GtkDialog* dialog) {
    g_running.push_back(dialog);
    const int response = gtk_dialog_run(dialog);
    g_running.erase(std::find(g_running.begin(), g_running.end(), dialog));
    return response;
}

bool AnyRunning() { return !g_running.empty(); }

void EndAll() {
    // A response handler may start or end further dialogs: work on a copy.
    const std::vector<GtkDialog*> running = g_running;
    for (GtkDialog* dialog : running) gtk_dialog_response(dialog, GTK_RESPONSE_DELETE_EVENT);
}

}  // namespace ModalDialogs

}  // namespace ui
