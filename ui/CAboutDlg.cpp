#include "ui/CAboutDlg.h"

#include <string>

#include "platform/ExeFolder.h"
#include "ui/ModalDialogs.h"

namespace ui {

namespace {

GtkWidget* Line(const char* text) {
    GtkWidget* label = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    return label;
}

}  // namespace

void CAboutDlg::DoModal(GtkWindow* owner) {
    const std::string caption = "版权信息";
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_window_set_transient_for(GTK_WINDOW(dialog), owner);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
    gtk_container_set_border_width(GTK_CONTAINER(row), 14);
    const std::string iconPath = platform::GetExeFolder() + "res/zelto.png";
    GtkWidget* icon = gtk_image_new_from_file(iconPath.c_str());
    gtk_widget_set_valign(icon, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);

    GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_box_pack_start(GTK_BOX(lines), Line("Zelto 语音竞拍客户端"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(lines), Line("http://127.0.0.1:8960/"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(lines), Line("版本： 2.0"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(lines), Line("技术支持：请联系您的拍卖行"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), lines, TRUE, TRUE, 0);

    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), row, TRUE, TRUE,
                       0);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", GTK_RESPONSE_OK);
    gtk_widget_show_all(row);
    ModalDialogs::Run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace ui
