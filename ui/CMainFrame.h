#pragma once
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "ui/CDocumentCommands.h"
#include "ui/CFrameKeyFilter.h"
#include "ui/CMainMenu.h"
#include "ui/CMainToolBar.h"
#include "ui/CStatusPanes.h"

namespace ui {

// The program's main window: it lays out the menu bar (with "-menu"), the
// toolbar, the address bar, the documents and the status bar, keeps its
// caption, routes commands to the active view and then to whichever part
// owns them, and sends the close request through the view's exit command.
// The parts have one job each: CMainMenu the menu, CFrameKeyFilter the keys
// and the right button, CDocumentCommands the documents, CStatusPanes the
// status bar with the ping monitor. UI thread only.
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
    void NewDocument() { m_Documents.NewDocument(); }
    CChildFrame* ActiveChild() const { return m_Documents.ActiveChild(); }
    view::CMyBrowserView* ActiveView() const { return m_Documents.ActiveView(); }

    // Shown (maximized) or hidden by the application once the view is ready.
    void ShowMaximized();
    void Hide();

    void SetAddressText(const std::string& text);
    void SetButtonState(int index, int state);
    void UpdateCaption();
    void SetMessageText(const std::string& text) { m_StatusPanes.SetMessageText(text); }

    // The close request, now (OnClose) or from the main loop (a posted close).
    void OnClose();
    void PostClose();
    // SIGTERM, SIGINT or SIGHUP: the exit command without asking (stop values
    // for the relays while talking, then the close, which stops the voice).
    void OnTerminateSignal();
    void OnCommand(int commandId);

private:
    bool OnCreate();
    void CreateAddressBar(GtkWidget* box);
    void OnAddressEnter();
    // Calls `run` once from the main loop after `delayMs` (0: when idle).
    void RunOnceLater(guint& source, unsigned delayMs, void (CMainFrame::*run)());
    void HideAllWindows();
    void DestroyFrame();

    static gboolean DeleteEventThunk(GtkWidget*, GdkEvent*, gpointer self);

    GtkWidget* m_pWindow = nullptr;
    GtkWidget* m_pAddressBar = nullptr;
    GtkWidget* m_pAddressEntry = nullptr;
    CMainMenu m_Menu;
    CMainToolBar m_wndToolBar;
    CDocumentCommands m_Documents;
    CStatusPanes m_StatusPanes;
    std::unique_ptr<CFrameKeyFilter> m_pKeyFilter;
    // Pending one-shot sources that hold this frame (0: none).
    guint m_nCaptionIdle = 0;
    guint m_nCloseIdle = 0;
    guint m_nDestroyIdle = 0;
    bool m_bDestroyed = false;
};

}  // namespace ui
