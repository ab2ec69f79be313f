#include "ui/CServerStatusDlg.h"

namespace ui {

namespace {

gboolean HideInsteadOfClose(GtkWidget* window, GdkEvent*, gpointer) {
    gtk_widget_hide(window);
    return TRUE;
}

}  // namespace

CServerStatusDlg::CServerStatusDlg() {
    m_pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_pWindow), "Auction Server List");
    // 321 x 164 dialog units of "MS Sans Serif" 8.
    gtk_window_set_default_size(GTK_WINDOW(m_pWindow), 482, 267);
    // Beside the page rather than over the toolbar, also where no window manager places it.
    gtk_window_set_position(GTK_WINDOW(m_pWindow), GTK_WIN_POS_CENTER);
    gtk_container_set_border_width(GTK_CONTAINER(m_pWindow), 10);
    g_signal_connect(m_pWindow, "delete-event", G_CALLBACK(HideInsteadOfClose), nullptr);

    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_ALWAYS);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
    m_pTextView = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(m_pTextView), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(m_pTextView), FALSE);
    gtk_widget_set_sensitive(m_pTextView, FALSE);  // greyed, takes no input
    gtk_container_add(GTK_CONTAINER(scrolled), m_pTextView);
    gtk_container_add(GTK_CONTAINER(m_pWindow), scrolled);
    gtk_widget_show_all(scrolled);
}

CServerStatusDlg::~CServerStatusDlg() { gtk_widget_destroy(m_pWindow); }

int CServerStatusDlg::SetStatusText(const std::string& text) {
    // The text view breaks lines at '\n' alone; a '\r' before it would add a gap.
    std::string lines;
    lines.reserve(text.size());
    for (char c : text) {
        if (c != '\r') lines += c;
    }
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(m_pTextView));
    gtk_text_buffer_set_text(buffer, lines.c_str(), static_cast<gint>(lines.size()));
    return 0;
}

void CServerStatusDlg::Show(bool show) {
    if (show) {
        gtk_widget_show(m_pWindow);
    } else {
        gtk_widget_hide(m_pWindow);
    }
}

bool CServerStatusDlg::IsVisible() const { return gtk_widget_get_visible(m_pWindow); }

}  // namespace ui
