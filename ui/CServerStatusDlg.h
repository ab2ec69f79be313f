#pragma once
#include <gtk/gtk.h>

#include <string>

namespace ui {

// The server status window "Auction Server List": a modeless window without
// a parent, hidden at creation, with one read-only, greyed multi-line text.
// Its close box only hides it. Owned by one view; UI thread only.
class CServerStatusDlg {
public:
    CServerStatusDlg();
    ~CServerStatusDlg();
    CServerStatusDlg(const CServerStatusDlg&) = delete;
    CServerStatusDlg& operator=(const CServerStatusDlg&) = delete;

    // Replaces the whole text (lines ended by "\r\n"); returns 0.
    int SetStatusText(const std::string& text);
    void Show(bool show);
    bool IsVisible() const;

private:
    GtkWidget* m_pWindow;
    GtkWidget* m_pTextView;
};

}  // namespace ui
