#pragma once
#include <gtk/gtk.h>

namespace ui {

// The modal dialogs whose nested main loops run now. Each runs inside a command of the frame or
// of its view (the talk button's password and boxes), which therefore must outlive the loop:
// the frame does not go while one runs (CMainFrame::DestroyFrame). UI thread only.
namespace ModalDialogs {

// gtk_dialog_run, with the dialog counted while its loop runs.
int Run(GtkDialog* dialog);
bool AnyRunning();
// Ends every running dialog as its window's close button would (GTK_RESPONSE_DELETE_EVENT); the
// loops return once the main loop gets back to them.
void EndAll();

}  // namespace ModalDialogs

}  // namespace ui
