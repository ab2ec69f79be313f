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
};

}  // namespace ui
