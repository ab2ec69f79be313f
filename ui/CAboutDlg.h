#pragma once
#include <gtk/gtk.h>

namespace ui {

// The About box "版权信息": icon, product name, site address, version and
// support line, closed by its OK button "确定".
class CAboutDlg {
public:
    static void DoModal(GtkWindow* owner);
};

}  // namespace ui
