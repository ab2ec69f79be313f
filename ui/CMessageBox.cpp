#include "ui/CMessageBox.h"

#include "ui/ModalDialogs.h"

namespace ui {

using view::IViewHost;

int CMessageBox::Show(const std::string& text, const std::string& caption, IViewHost::EBoxKind kind,
                      GtkWindow* owner) {
    const bool exclamation = kind == IViewHost::EBoxKind::OkExclamation ||
                             kind == IViewHost::EBoxKind::OkCancelExclamationDefCancel;
    const bool withCancel = kind == IViewHost::EBoxKind::OkCancel ||
                            kind == IViewHost::EBoxKind::OkCancelExclamationDefCancel;
    GtkWidget* dialog = gtk_message_dialog_new(
        owner, GTK_DIALOG_MODAL, exclamation ? GTK_MESSAGE_WARNING : GTK_MESSAGE_OTHER,
        GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    // GTK names a warning box "Warning" for assistive tools; they read the caption instead.
    atk_object_set_name(gtk_widget_get_accessible(dialog), caption.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", GTK_RESPONSE_OK);
    if (withCancel) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), "取消", GTK_RESPONSE_CANCEL);
    }
    const bool cancelIsDefault = kind == IViewHost::EBoxKind::OkCancelExclamationDefCancel;
    gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                    cancelIsDefault ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);

    const int response = ModalDialogs::Run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    if (response == GTK_RESPONSE_OK) return IViewHost::IDOK;
    return withCancel ? IViewHost::IDCANCEL : IViewHost::IDOK;
}

}  // namespace ui
