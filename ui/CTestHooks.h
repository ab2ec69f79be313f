#pragma once
#include <optional>
#include <string>

namespace ui {

// Test-only automation of the program's dialogs. Active only in a build made
// with ZELTO_TEST_HOOKS and only while the environment variable
// ZELTO_TEST_DIALOG_ANSWERS is set; otherwise every function does nothing.
//
// While active, each dialog is reported as one line on standard output
// ("ZELTO_TEST_DIALOG <kind> caption=<utf-8> text=<utf-8>") and the next
// answer of the comma-separated list is given a moment after the dialog
// shows: "ok", "cancel", or "text:<typed>" for the password dialog. With the
// list used up a dialog waits for a person as usual. UI thread only.
class CTestHooks {
public:
    static bool Active();
    static void ReportDialog(const std::string& kind, const std::string& captionUtf8,
                             const std::string& textUtf8);
    static std::optional<std::string> NextAnswer();

    // The delay before an answer, so that the dialog is really on screen.
    static constexpr unsigned kAnswerDelayMs = 300;
};

}  // namespace ui
