#include "ui/CMessageBox.h"

#include "ui/CTestHooks.h"

namespace ui {

using view::IViewHost;

namespace {

struct PendingAnswer {
    GtkDialog* dialog;
    std::string answer;
};

gboolean GiveAnswer(gpointer data) {
    auto* pending = static_cast<PendingAnswer*>(data);
    const std::string& answer = pending->answer;
    if (answer.rfind("text:", 0) == 0) {
        GtkWidget* entry = GTK_WIDGET(g_object_get_data(G_OBJECT(pending->dialog), "zelto-entry"));
        if (entry) gtk_entry_set_text(GTK_ENTRY(entry), answer.substr(5).c_str());
        gtk_dialog_response(pending->dialog, GTK_RESPONSE_OK);
    } else {
        gtk_dialog_response(pending->dialog,
                            answer == "cancel" ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
    }
    return G_SOURCE_REMOVE;
}

void FreeAnswer(gpointer data) {
    auto* pending = static_cast<PendingAnswer*>(data);
    g_object_unref(pending->dialog);
    delete pending;
}

}  // namespace

int CMessageBox::RunDialog(GtkDialog* dialog, const char* kind, const std::string& captionUtf8,
                           const std::string& textUtf8) {
    CTestHooks::ReportDialog(kind, captionUtf8, textUtf8);
    guint answerSource = 0;
    if (auto answer = CTestHooks::NextAnswer()) {
        g_object_ref(dialog);
        answerSource =
            g_timeout_add_full(G_PRIORITY_DEFAULT, CTestHooks::kAnswerDelayMs, GiveAnswer,
                               new PendingAnswer{dialog, *answer}, FreeAnswer);
    }
    const int response = gtk_dialog_run(dialog);
    // A box closed by other means before its answer must not get it later.
    if (answerSource) {
        if (GSource* source = g_main_context_find_source_by_id(nullptr, answerSource)) {
            g_source_destroy(source);
        }
    }
    return response;
}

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
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", GTK_RESPONSE_OK);
    if (withCancel) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), "取消", GTK_RESPONSE_CANCEL);
    }
    const bool cancelIsDefault = kind == IViewHost::EBoxKind::OkCancelExclamationDefCancel;
    gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                    cancelIsDefault ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);

    const int response = RunDialog(GTK_DIALOG(dialog), "MessageBox", caption, text);
    gtk_widget_destroy(dialog);
    if (response == GTK_RESPONSE_OK) return IViewHost::IDOK;
    return withCancel ? IViewHost::IDCANCEL : IViewHost::IDOK;
}

}  // namespace ui
