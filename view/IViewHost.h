#pragma once
#include <functional>
#include <string>
#include <vector>

namespace view {

// What the view's logic asks of the window system. The GTK side implements it;
// tests answer it themselves. All texts are UTF-8. Every call is made
// on the UI thread unless it says otherwise.
class IViewHost {
public:
    enum class EBoxKind { Ok, OkExclamation, OkCancel, OkCancelExclamationDefCancel };
    enum { IDOK = 1, IDCANCEL = 2 };

    struct STopLevelWindow {
        bool bVisible = false;
        std::string strText;   // caption
        std::string strClass;  // class part of WM_CLASS
    };

    virtual ~IViewHost() = default;

    // Modal message box; returns IDOK or IDCANCEL.
    virtual int MessageBox(const std::string& text, const std::string& caption, EBoxKind kind) = 0;
    // The password dialog "Check": true after OK with the typed text; false
    // after Cancel.
    virtual bool AskPassword(std::string& typed) = 0;

    // The browser control.
    virtual void Navigate(const std::string& url) = 0;
    enum class EBrowserCommand { GoBack, GoForward, GoHome, GoSearch, Stop, Refresh, Print };
    virtual void RunBrowserCommand(EBrowserCommand command) = 0;
    // OLECMDID_SELECTALL (17), _COPY (12), _PASTE (13), _CUT (11) without prompting.
    virtual void ExecEditCommand(int oleCommandId) = 0;

    virtual void SetChildCaption(const std::string& caption) = 0;
    // The main frame's address bar (edit field 1000).
    virtual void SetAddressText(const std::string& text) = 0;

    // Window timers of the view; each tick calls the view's OnTimer(id).
    virtual void SetTimer(int id, int periodMs) = 0;
    virtual void KillTimer(int id) = 0;

    // Posts the close request to the main window (it runs later, on the UI thread).
    virtual void PostCloseToMainWindow() = 0;
    // Runs fn on the UI thread; callable from any thread.
    virtual void RunOnUiThread(std::function<void()> fn) = 0;

    virtual void SetToolbarButtonChecked(int index, bool checked) = 0;

    // The server status window.
    virtual void ShowStatusWindow(bool show) = 0;
    virtual void SetStatusText(const std::string& text) = 0;

    virtual std::vector<STopLevelWindow> EnumTopLevelWindows() = 0;

    // Ends the process at once with the exit code.
    [[noreturn]] virtual void ExitProcess(int code) = 0;
};

}  // namespace view
