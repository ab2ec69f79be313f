#pragma once
#include <gtk/gtk.h>

#include <map>
#include <memory>

#include "view/IViewHost.h"

namespace ui {

class CChildFrame;
class CMainFrame;

// What one view asks of the window system, answered with GTK: message boxes,
// the password dialog, its browser control, its child frame's caption, the
// main frame's address bar and toolbar, window timers, the server status
// window and the X11 window list. UI thread only, except RunOnUiThread.
class CGtkViewHost : public view::IViewHost {
public:
    CGtkViewHost(CMainFrame& frame, CChildFrame& child);
    ~CGtkViewHost() override;

    // Stops every timer and drops work still queued for the view; called
    // before the view is destroyed.
    void Detach();

    int MessageBox(const std::string& text, const std::string& caption, EBoxKind kind) override;
    bool AskPassword(std::string& typed) override;
    void Navigate(const std::string& url) override;
    void RunBrowserCommand(EBrowserCommand command) override;
    void ExecEditCommand(int oleCommandId) override;
    void SetChildCaption(const std::string& caption) override;
    void SetAddressText(const std::string& text) override;
    void SetTimer(int id, int periodMs) override;
    void KillTimer(int id) override;
    void PostCloseToMainWindow() override;
    void RunOnUiThread(std::function<void()> fn) override;
    void SetToolbarButtonChecked(int index, bool checked) override;
    void ShowStatusWindow(bool show) override;
    void SetStatusText(const std::string& text) override;
    std::vector<STopLevelWindow> EnumTopLevelWindows() override;
    [[noreturn]] void ExitProcess(int code) override;

private:
    struct TimerTick;
    static gboolean OnTimerTick(gpointer data);

    CMainFrame& m_Frame;
    CChildFrame& m_Child;
    std::map<int, guint> m_Timers;  // timer id -> GLib source
    // Shared with queued work; false once the view is gone. Only read and
    // written on the UI thread.
    std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
};

}  // namespace ui
