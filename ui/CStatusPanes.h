#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "net/CPingMonitor.h"
#include "net/CPingStatusComposer.h"

namespace view {
class CMyBrowserView;
}  // namespace view

namespace ui {

// The main frame's status bar: the message pane (a prompt, or its resting
// text "就绪" or why there is no sound), and the two panes the 200 ms timer
// composes from the active view's voice state and the ping monitor thread,
// which this object owns. ZELTO_STATUS_ECHO=<seconds> also prints the voice
// pane on standard output that often, for headless runs where nobody sees the
// window. UI thread only; the monitor's thread only sees the host it is given.
class CStatusPanes {
public:
    // activeView: the view whose state the panes show (null: none).
    explicit CStatusPanes(std::function<view::CMyBrowserView*()> activeView);
    ~CStatusPanes();
    CStatusPanes(const CStatusPanes&) = delete;
    CStatusPanes& operator=(const CStatusPanes&) = delete;

    // Builds the bar and arms the status timer; the frame packs and shows it.
    GtkWidget* Create();
    // Starts the ping monitor thread (with "-noping" it is never started).
    void StartPingMonitor() { m_PingMonitor.Start(); }
    // Ends the timer; the panes stay as they are.
    void StopTimer();

    // The message pane: a prompt while entering, its resting text after.
    void ShowPrompt(const std::string& prompt, bool entering);
    void SetMessageText(const std::string& text);
    // The text a pane shows (0 to 2).
    std::string PaneText(int pane) const;

private:
    void OnStatusTimer();
    void UpdateIdleMessage();
    void SetPaneText(int pane, const std::string& text);
    void EchoStatus();
    static gboolean StatusTimerThunk(gpointer self);

    std::function<view::CMyBrowserView*()> m_ActiveView;
    GtkWidget* m_pPanes[3] = {};
    guint m_nStatusTimer = 0;
    std::string m_strIdleMessage;  // what pane 0 shows when no prompt is up
    net::CPingMonitor m_PingMonitor;
    net::CPingStatusComposer m_StatusComposer;
    int m_nStatusEchoTicks = 0;  // timer ticks between two echoes (0: never)
    int m_nStatusTicks = 0;
};

}  // namespace ui
