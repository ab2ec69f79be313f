#include "ui/CCheckDlg.h"

#include <gtk/gtk.h>

#include "ui/ModalDialogs.h"
#include "view/IViewHost.h"

namespace ui {

using view::IViewHost;

int CCheckDlg::DoModal() {
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), "Check");
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    // 150 x 81 dialog units of the "System" font.
    gtk_window_set_default_size(GTK_WINDOW(dialog), 225, 130);

    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(content), 10);
    gtk_box_pack_start(GTK_BOX(content), entry, FALSE, FALSE, 6);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_widget_show_all(content);

    const int response = ModalDialogs::Run(GTK_DIALOG(dialog));
    const bool ok = response == GTK_RESPONSE_OK;
    if (ok) {
        OnOK(gtk_entry_get_text(GTK_ENTRY(entry)));
    } else {
        OnCancel();
    }
    gtk_widget_destroy(dialog);
    return ok ? IViewHost::IDOK : IViewHost::IDCANCEL;
}

void CCheckDlg::OnOK(const std::string& typed) { m_strPassword = typed; }

// assign(1, '=') rather than = "=": GCC 12 warns falsely (-Wrestrict) on the latter.
void CCheckDlg::OnCancel() { m_strPassword.assign(1, '='); }

}  // namespace ui
