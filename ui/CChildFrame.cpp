#include "ui/CChildFrame.h"

#include "ui/CGtkViewHost.h"
#include "ui/CMainFrame.h"
#include "ui/CServerStatusDlg.h"
#include "view/CBrowserWidget.h"
#include "view/CMyBrowserView.h"

using view::CMyBrowserView;

namespace ui {

using view::CBrowserWidget;

CChildFrame::CChildFrame(CMainFrame& frame, std::string documentTitle)
    : m_Frame(frame), m_strCaption(std::move(documentTitle)) {
    CBrowserWidget::SEvents events;
    // The browser raises events only after the view has started navigating,
    // so the view exists whenever one arrives.
    events.beforeNavigate = [this](const std::optional<std::string>& url) {
        m_pView->BeforeNavigate2(url);
    };
    events.documentComplete = [this](const std::string& url) { m_pView->OnDocumentComplete(url); };
    events.newWindow = [this](const std::optional<std::string>& href) {
        m_pView->OnNewWindow2(href);
    };
    events.navigateError = [this](const std::string& url, const std::string& reason) {
        m_pView->OnNavigateError(url, reason);
    };
    m_pBrowser = std::make_unique<CBrowserWidget>(std::move(events));
    m_pStatusDlg = std::make_unique<CServerStatusDlg>();
    m_pHost = std::make_unique<CGtkViewHost>(frame, *this);
    m_pView = std::make_unique<CMyBrowserView>(*m_pHost);
    gtk_widget_show(m_pBrowser->Widget());
}

CChildFrame::~CChildFrame() {
    // Timers and queued work of the view must not fire into a view being torn down.
    m_pHost->Detach();
    m_pView->OnDestroy();
    m_pView.reset();
}

void CChildFrame::OnInitialUpdate() { m_pView->OnInitialUpdate(); }

GtkWidget* CChildFrame::Widget() const { return m_pBrowser->Widget(); }

void CChildFrame::SetCaption(const std::string& caption) {
    m_strCaption = caption;
    m_Frame.UpdateCaption();
}

}  // namespace ui
