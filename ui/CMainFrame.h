#pragma once
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "net/CPingMonitor.h"
#include "net/CPingStatusComposer.h"
#include "ui/CFrameInputFilter.h"
#include "ui/CMainToolBar.h"

namespace view {
class CMyBrowserView;
}  // namespace view

namespace ui {

class CChildFrame;

// The program's main window: toolbar, address bar, the document windows (one
// visible at a time, tabs once there are several), the status bar with its
// three panes and, with "-menu", the menu bar. It filters keys and the right
// mouse button for every window inside it, routes commands to the active view,
// sends the close request through the view's exit command, and composes the
// status text every 200 ms for the ping monitor thread it owns. UI thread only.
class CMainFrame {
public:
    CMainFrame();
    ~CMainFrame();
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;

    // PreCreateWindow and OnCreate; false when the frame cannot be created.
    bool Create();
    GtkWindow* Window() const { return GTK_WINDOW(m_pWindow); }

    // A further document with its child frame and view; runs the view's start-up.
    void NewDocument();
    CChildFrame* ActiveChild() const;
    view::CMyBrowserView* ActiveView() const;

    // Shown (maximized) or hidden by the application once the view is ready.
    void ShowMaximized();
    void Hide();

    void SetAddressText(const std::string& text);
    void SetButtonState(int index, int state);
    void UpdateCaption();
    void SetMessageText(const std::string& text);

    // The close request, now (OnClose) or from the main loop (a posted close).
    void OnClose();
    void PostClose();
    // SIGTERM, SIGINT or SIGHUP: the exit command without asking (stop values
    // for the relays while talking, then the close, which stops the voice).
    void OnTerminateSignal();
    void OnCommand(int commandId);

    // True when the event, meant for the frame or a window inside it, is swallowed.
    bool PreTranslateMessage(GdkEvent* event);

    // The status bar's panes, for tests and the status timer.
    std::string PaneText(int pane) const;

private:
    bool OnCreate();
    void CreateAddressBar(GtkWidget* box);
    void CreateStatusBar(GtkWidget* box);
    void CreateMenuBar(GtkWidget* box);
    void ConnectMenuPrompt(GtkWidget* entry, const char* commandString);
    void OnAddressEnter();
    void OnStatusTimer();
    void SetPaneText(int pane, const std::string& text);
    void ReportLayoutForTests();
    // Calls `run` once from the main loop after `delayMs` (0: when idle).
    void RunOnceLater(guint& source, unsigned delayMs, void (CMainFrame::*run)());
    void CloseAllDocuments();
    void HideAllWindows();
    void DestroyFrame();
    void OnFileOpen();
    void OnFileSaveAs();
    void OnFilePrintSetup();

    static gboolean DeleteEventThunk(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean StatusTimerThunk(gpointer self);
    static void EventFilterThunk(GdkEvent* event, gpointer self);

    GtkWidget* m_pWindow = nullptr;
    GtkWidget* m_pMenuBar = nullptr;
    GtkWidget* m_pAddressBar = nullptr;
    GtkWidget* m_pAddressEntry = nullptr;
    GtkWidget* m_pNotebook = nullptr;
    GtkWidget* m_pPanes[3] = {};
    CMainToolBar m_wndToolBar;
    bool m_bMouseRight = false;
    std::unique_ptr<CFrameInputFilter> m_pInputFilter;
    std::vector<std::unique_ptr<CChildFrame>> m_Children;
    int m_nDocumentCount = 0;
    guint m_nStatusTimer = 0;
    // Pending one-shot sources that hold this frame (0: none).
    guint m_nCaptionIdle = 0;
    guint m_nLayoutTimer = 0;
    guint m_nCloseIdle = 0;
    std::string m_strIdleMessage;  // what pane 0 shows when no prompt is up
    bool m_bDestroyed = false;
    GtkPageSetup* m_pPageSetup = nullptr;

    net::CPingMonitor m_PingMonitor;
    net::CPingStatusComposer m_StatusComposer;

    // ZELTO_STATUS_ECHO=<seconds> prints the voice pane on standard output that
    // often, for headless runs where nobody sees the window (0: never).
    int m_nStatusEchoTicks = 0;
    int m_nStatusTicks = 0;
    void EchoStatus();
    void UpdateIdleMessage();
};

}  // namespace ui
