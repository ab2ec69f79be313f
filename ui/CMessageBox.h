#pragma once
#include <gtk/gtk.h>

#include <string>

#include "view/IViewHost.h"

namespace ui {

// Modal message boxes with fixed texts and captions, as GTK dialogs that run a
// nested main loop (timers keep running meanwhile). Texts are UTF-8.
class CMessageBox {
public:
    // Returns IViewHost::IDOK or IViewHost::IDCANCEL (closing the box counts
    // as Cancel, or as OK for a box with only an OK button).
    static int Show(const std::string& text, const std::string& caption,
                    view::IViewHost::EBoxKind kind, GtkWindow* owner = nullptr);

    // Runs a dialog modally, answering it through the test hooks when they
    // are active. Returns the GTK response.
    static int RunDialog(GtkDialog* dialog, const char* kind, const std::string& captionUtf8,
                         const std::string& textUtf8);
};

}  // namespace ui
