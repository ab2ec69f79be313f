#pragma once
#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace view {
class CBrowserWidget;
class CMyBrowserView;
}  // namespace view

namespace ui {

class CGtkViewHost;
class CMainFrame;
class CServerStatusDlg;

// One document window inside the main frame: the browser control, the
// auction view's logic that drives it, the view's host and its server status
// window. Destroying it runs the view's OnDestroy (which stops its threads and
// the voice connection) before any widget goes away. UI thread only.
class CChildFrame {
public:
    CChildFrame(CMainFrame& frame, std::string documentTitle);
    ~CChildFrame();
    CChildFrame(const CChildFrame&) = delete;
    CChildFrame& operator=(const CChildFrame&) = delete;

    // Runs the view's start-up sequence; may end the process.
    void OnInitialUpdate();

    GtkWidget* Widget() const;
    view::CMyBrowserView& View() { return *m_pView; }
    view::CBrowserWidget& Browser() { return *m_pBrowser; }
    CServerStatusDlg& StatusDlg() { return *m_pStatusDlg; }

    // The child's caption; the main frame shows it after its title.
    const std::string& Caption() const { return m_strCaption; }
    void SetCaption(const std::string& caption);

private:
    CMainFrame& m_Frame;
    std::string m_strCaption;
    std::unique_ptr<view::CBrowserWidget> m_pBrowser;
    std::unique_ptr<CServerStatusDlg> m_pStatusDlg;
    std::unique_ptr<CGtkViewHost> m_pHost;
    std::unique_ptr<view::CMyBrowserView> m_pView;
};

}  // namespace ui
