/*
 * Carries a view's requests to the child frame, the main frame and GTK, and brings timer ticks and
 * queued work back to the view. Both ways back depend on the view being there: timers are GLib
 * sources recorded in m_Timers, and queued work checks the shared flag m_pAlive. Detach cuts both
 * and must run on the UI thread while the view still exists. After it, new timers are refused and
 * queued work is discarded unrun.
 */
#include "ui/CGtkViewHost.h"

#include <unistd.h>

#include <cstdio>

#include "core/AppSettings.h"
#include "platform/CX11WindowList.h"
#include "platform/ExeFolder.h"
#include "ui/CCheckDlg.h"
#include "ui/CChildFrame.h"
#include "ui/CMainFrame.h"
#include "ui/CMessageBox.h"
#include "ui/CServerStatusDlg.h"
#include "view/CBrowserWidget.h"
#include "view/CMyBrowserView.h"

using view::CBrowserWidget;

namespace ui {

namespace AppSettings = core::AppSettings;
using view::IViewHost;

// Belongs to one GLib source, which deletes it through its destroy notification; removing the
// source is enough to free it.
struct CGtkViewHost::TimerTick {
    CGtkViewHost* host;
    int id;
};

CGtkViewHost::CGtkViewHost(CMainFrame& frame, CChildFrame& child)
    : m_Frame(frame), m_Child(child) {}

CGtkViewHost::~CGtkViewHost() { Detach(); }

// Runs twice in a normal shutdown, from the child frame and again from the destructor; the second
// run finds no timers. The flag falls first, so a SetTimer from the view's OnDestroy does nothing.
void CGtkViewHost::Detach() {
    *m_pAlive = false;
    for (const auto& [id, source] : m_Timers) g_source_remove(source);
    m_Timers.clear();
}

int CGtkViewHost::MessageBox(const std::string& text, const std::string& caption, EBoxKind kind) {
    return CMessageBox::Show(text, caption, kind, nullptr);
}

// The text is handed over on Cancel as well, where it is "=", so callers must go by the return
// value and not by the text.
bool CGtkViewHost::AskPassword(std::string& typed) {
    CCheckDlg dialog;
    const bool ok = dialog.DoModal() == IDOK;
    typed = dialog.m_strPassword;
    return ok;
}

void CGtkViewHost::Navigate(const std::string& url) { m_Child.Browser().Navigate(url); }

void CGtkViewHost::RunBrowserCommand(EBrowserCommand command) {
    CBrowserWidget& browser = m_Child.Browser();
    switch (command) {
        case EBrowserCommand::GoBack:
            browser.GoBack();
            break;
        case EBrowserCommand::GoForward:
            browser.GoForward();
            break;
        case EBrowserCommand::Stop:
            browser.Stop();
            break;
        case EBrowserCommand::Refresh:
            browser.Refresh();
            break;
        case EBrowserCommand::GoHome:
            browser.Navigate(AppSettings::HomeUrl());
            break;
        case EBrowserCommand::GoSearch:
            browser.Navigate(AppSettings::SearchUrl());
            break;
        case EBrowserCommand::Print:
            browser.Print(m_Frame.Window());
            break;
    }
}

void CGtkViewHost::ExecEditCommand(int oleCommandId) {
    m_Child.Browser().ExecEditCommand(oleCommandId);
}

void CGtkViewHost::SetChildCaption(const std::string& caption) { m_Child.SetCaption(caption); }

void CGtkViewHost::SetAddressText(const std::string& text) { m_Frame.SetAddressText(text); }

gboolean CGtkViewHost::OnTimerTick(gpointer data) {
    auto* tick = static_cast<TimerTick*>(data);
    // The handler may kill or re-arm this very timer; GLib copes with both.
    tick->host->m_Child.View().OnTimer(tick->id);
    // Keeps the timer periodic until KillTimer. If the handler has removed this source, it stays
    // removed whatever is returned.
    return G_SOURCE_CONTINUE;
}

void CGtkViewHost::SetTimer(int id, int periodMs) {
    if (!*m_pAlive) return;
    // Without this the map entry would be overwritten and the old source would tick on with no id
    // left to stop it.
    KillTimer(id);  // a timer set again with its id replaces the old one
    auto* tick = new TimerTick{this, id};
    // Zero and negative periods become 1 ms. Cast directly, -5 would turn into 4294967291 ms, a
    // wait of over 49 days.
    m_Timers[id] = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(periodMs > 0 ? periodMs : 1), OnTimerTick, tick,
        [](gpointer data) { delete static_cast<TimerTick*>(data); });
}

// An unknown id is ignored, which SetTimer relies on when it arms a timer for the first time.
void CGtkViewHost::KillTimer(int id) {
    auto it = m_Timers.find(id);
    if (it == m_Timers.end()) return;
    g_source_remove(it->second);
    m_Timers.erase(it);
}

// The close runs later from the main loop instead of inside the view's own call, and requests made
// before it runs merge into one.
void CGtkViewHost::PostCloseToMainWindow() { m_Frame.PostClose(); }

namespace {

// Holds its own share of the flag, so the flag can still be read when the work comes up after the
// host is gone.
struct QueuedWork {
    std::shared_ptr<bool> alive;
    std::function<void()> fn;
};

}  // namespace

void CGtkViewHost::RunOnUiThread(std::function<void()> fn) {
    // Always queued, also from the UI thread, so the caller never re-enters.
    // The alive flag is copied here but only read on the UI thread.
    auto* work = new QueuedWork{m_pAlive, std::move(fn)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* queued = static_cast<QueuedWork*>(data);
            // Checked when the work runs, not when it is queued, so a Detach in between still
            // stops it. Skipped work is deleted all the same.
            if (*queued->alive) queued->fn();
            return G_SOURCE_REMOVE;
        },
        work, [](gpointer data) { delete static_cast<QueuedWork*>(data); });
}

void CGtkViewHost::SetToolbarButtonChecked(int index, bool checked) {
    m_Frame.SetButtonState(index, checked ? 1 : 0);
}

void CGtkViewHost::ShowStatusWindow(bool show) { m_Child.StatusDlg().Show(show); }

void CGtkViewHost::SetStatusText(const std::string& text) {
    m_Child.StatusDlg().SetStatusText(text);
}

std::vector<IViewHost::STopLevelWindow> CGtkViewHost::EnumTopLevelWindows() {
    const gchar* display = gdk_display_get_name(gdk_display_get_default());
    std::vector<STopLevelWindow> windows;
    // The fields are copied into the view's own type, which keeps platform types out of the
    // IViewHost interface.
    for (const auto& x11 : platform::CX11WindowList::Enumerate(display ? display : "")) {
        STopLevelWindow window;
        window.bVisible = x11.bVisible;
        window.strText = x11.strTitleUtf8;
        window.strClass = x11.strClassUtf8;
        windows.push_back(std::move(window));
    }
    return windows;
}

void CGtkViewHost::ExitProcess(int code) {
    // At once, as the desktop's ExitProcess: worker threads may still run, so
    // no destructors; only the buffered output is saved.
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit also skips atexit handlers and does not flush other open streams, so data still
    // buffered in those is lost.
    _exit(code);
}

}  // namespace ui
