#include "ui/CMainFrame.h"

#include "core/AppSettings.h"
#include "core/ProgramIds.h"
#include "core/RunOptions.h"
#include "core/WriteLog.h"
#include "platform/ExeFolder.h"
#include "ui/CAboutDlg.h"
#include "ui/CChildFrame.h"
#include "ui/ModalDialogs.h"
#include "view/CBrowserWidget.h"
#include "view/CMyBrowserView.h"
#include "view/CTypedAddress.h"

using view::CMyBrowserView;

namespace ui {

namespace AppSettings = core::AppSettings;
namespace ProgramIds = core::ProgramIds;
using core::WriteLog;
using view::CTypedAddress;

CMainFrame::CMainFrame()
    : m_Menu({.onCommand = [this](int command) { OnCommand(command); },
              .onPrompt = [this](const std::string& prompt,
                                 bool entering) { m_StatusPanes.ShowPrompt(prompt, entering); }}),
      m_Documents(*this,
                  [this] {
                      // The page becomes current after the signal; look then.
                      RunOnceLater(m_nCaptionIdle, 0, &CMainFrame::UpdateCaption);
                  }),
      m_StatusPanes([this] { return ActiveView(); }) {}

// Sources of the main loop that call back into the frame go with it, so none
// fires on a frame that is gone.
CMainFrame::~CMainFrame() {
    DestroyFrame();
    for (guint* source : {&m_nCaptionIdle, &m_nCloseIdle, &m_nDestroyIdle}) {
        if (*source) g_source_remove(*source);
        *source = 0;
    }
}

bool CMainFrame::Create() {
    // PreCreateWindow: the title comes before the window exists.
    m_pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_pWindow), ProgramIds::kMainWindowTitle);
    const std::string iconPath = platform::GetExeFolder() + "res/zelto.png";
    gtk_window_set_icon_from_file(GTK_WINDOW(m_pWindow), iconPath.c_str(), nullptr);
    g_signal_connect(m_pWindow, "delete-event", G_CALLBACK(DeleteEventThunk), this);
    return OnCreate();
}

bool CMainFrame::OnCreate() {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(m_pWindow), box);
    gtk_box_pack_start(GTK_BOX(box), m_Menu.Create(), FALSE, FALSE, 0);

    // Toolbar set-up steps 1 and 2: the bar and its four buttons.
    CMainToolBar::SCallbacks callbacks;
    callbacks.onCommand = [this](int command) { OnCommand(command); };
    callbacks.onPrompt = [this](const std::string& prompt, bool entering) {
        m_StatusPanes.ShowPrompt(prompt, entering);
    };
    if (!m_wndToolBar.CreateEx(std::move(callbacks))) return false;
    gtk_box_pack_start(GTK_BOX(box), m_wndToolBar.Widget(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE,
                       0);
    CreateAddressBar(box);

    // Toolbar set-up steps 3 to 6; a missing picture strip is not fatal.
    m_wndToolBar.LoadColorImages(CMainToolBar::kButtonWidth, 134, 135, 136);
    m_wndToolBar.SetButtonStyleCheck(0);
    m_wndToolBar.SetButtonStyleCheck(1);

    gtk_box_pack_start(GTK_BOX(box), m_Documents.Create(), TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(box), m_StatusPanes.Create(), FALSE, FALSE, 0);
    gtk_widget_show_all(box);

    WriteLog("CMainFrame::OnCreate", "建立菜单，工具栏，地址栏，状态栏");
    if (!g_bUrl) {
        gtk_widget_hide(m_pAddressBar);
        WriteLog("CMainFrame::OnCreate", "NoURL");
    }
    if (!g_bMenu) {
        m_Menu.Destroy();
        WriteLog("CMainFrame::OnCreate", "NoMenu");
    }
    if (g_bPing) {
        m_StatusPanes.StartPingMonitor();
        WriteLog("CMainFrame::OnCreate", "AfxBeginThread ProcessPing");
    }
    m_pKeyFilter = std::make_unique<CFrameKeyFilter>(
        CFrameKeyFilter::SFrame{.pWindow = m_pWindow,
                                .activeChild = [this] { return ActiveChild(); },
                                .onCommand = [this](int command) { OnCommand(command); }},
        AppSettings::MouseRightAllowed());
    return true;
}

void CMainFrame::CreateAddressBar(GtkWidget* box) {
    m_pAddressBar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_container_set_border_width(GTK_CONTAINER(m_pAddressBar), 2);
    GtkWidget* label = gtk_label_new("地址：");
    gtk_box_pack_start(GTK_BOX(m_pAddressBar), label, FALSE, FALSE, 4);
    m_pAddressEntry = gtk_entry_new();
    // The field is read out under its label's name.
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), m_pAddressEntry);
    atk_object_set_name(gtk_widget_get_accessible(m_pAddressEntry),
                        gtk_label_get_text(GTK_LABEL(label)));
    gtk_widget_set_size_request(m_pAddressEntry, 700, -1);
    g_signal_connect_swapped(m_pAddressEntry, "activate",
                             G_CALLBACK(+[](CMainFrame* frame) { frame->OnAddressEnter(); }), this);
    gtk_box_pack_start(GTK_BOX(m_pAddressBar), m_pAddressEntry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), m_pAddressBar, FALSE, FALSE, 0);
}

void CMainFrame::ShowMaximized() {
    // Without a window manager a maximize request is never granted; starting
    // at the size of the work area looks the same.
    GdkDisplay* display = gdk_display_get_default();
    if (GdkMonitor* monitor = gdk_display_get_primary_monitor(display)
                                  ? gdk_display_get_primary_monitor(display)
                                  : gdk_display_get_monitor(display, 0)) {
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        gtk_window_set_default_size(GTK_WINDOW(m_pWindow), area.width, area.height);
    }
    gtk_widget_show(m_pWindow);
    gtk_window_maximize(GTK_WINDOW(m_pWindow));
}

void CMainFrame::Hide() { gtk_widget_hide(m_pWindow); }

void CMainFrame::SetAddressText(const std::string& text) {
    if (m_pAddressEntry) gtk_entry_set_text(GTK_ENTRY(m_pAddressEntry), text.c_str());
}

void CMainFrame::SetButtonState(int index, int state) { m_wndToolBar.SetButtonState(index, state); }

void CMainFrame::UpdateCaption() {
    if (!m_pWindow) return;
    // The desktop showed a maximized child's caption after the frame's title;
    // other clients count this window by exactly that caption.
    std::string caption = ProgramIds::kMainWindowTitle;
    if (CChildFrame* child = ActiveChild()) caption += " - [" + child->Caption() + "]";
    gtk_window_set_title(GTK_WINDOW(m_pWindow), caption.c_str());
    m_Documents.ShowCaptionsOnTabs();
}

void CMainFrame::OnClose() {
    CMyBrowserView* view = ActiveView();
    if (!view) return;  // no active view: the window stays
    view->OnExitCommand();
    const int mode = view->m_nCloseMode.load();
    if (mode == ProgramIds::CloseMode::kClosing ||
        mode == ProgramIds::CloseMode::kLeaveWithoutAsking)
        DestroyFrame();
}

void CMainFrame::OnTerminateSignal() {
    CMyBrowserView* view = ActiveView();
    if (!view) {
        gtk_main_quit();
        return;
    }
    if (view->m_nCloseMode.load() == ProgramIds::CloseMode::kClosing)
        return;  // the close is under way
    view->m_nCloseMode = ProgramIds::CloseMode::kLeaveWithoutAsking;
    view->OnExitCommand();
}

void CMainFrame::PostClose() { RunOnceLater(m_nCloseIdle, 0, &CMainFrame::OnClose); }

namespace {
// A pending one-shot call of the frame: the frame, the member that holds the
// source's id, and what to call.
struct SOneShot {
    CMainFrame* pFrame;
    guint* pSource;
    void (CMainFrame::*pRun)();
};
}  // namespace

// The source's id stays in `source` until it fires, so the destructor can
// remove it; a call already pending is not added twice.
void CMainFrame::RunOnceLater(guint& source, unsigned delayMs, void (CMainFrame::*run)()) {
    if (source) return;
    auto* shot = new SOneShot{this, &source, run};
    const GSourceFunc fire = [](gpointer data) -> gboolean {
        auto* pending = static_cast<SOneShot*>(data);
        *pending->pSource = 0;
        (pending->pFrame->*pending->pRun)();
        return G_SOURCE_REMOVE;
    };
    const GDestroyNotify release = [](gpointer data) { delete static_cast<SOneShot*>(data); };
    source = delayMs == 0 ? g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, fire, shot, release)
                          : g_timeout_add_full(G_PRIORITY_DEFAULT, delayMs, fire, shot, release);
}

void CMainFrame::DestroyFrame() {
    if (m_bDestroyed || !m_pWindow) return;
    // A dialog's nested main loop runs inside a command of the view (a box of the talk button,
    // while a signal or the close box ends the program): the view must not go under it. The
    // dialogs are ended, and the frame goes once their commands have returned.
    if (ModalDialogs::AnyRunning()) {
        ModalDialogs::EndAll();
        RunOnceLater(m_nDestroyIdle, 0, &CMainFrame::DestroyFrame);
        return;
    }
    m_bDestroyed = true;
    m_pKeyFilter.reset();
    m_StatusPanes.StopTimer();
    HideAllWindows();
    m_Documents.CloseAllDocuments();
    gtk_widget_destroy(m_pWindow);
    m_pWindow = nullptr;
    if (gtk_main_level() > 0) gtk_main_quit();
}

// The views' shutdown waits for their voice supervision, seconds at worst:
// the person who asked to leave sees the windows go now, not after it.
void CMainFrame::HideAllWindows() {
    GList* windows = gtk_window_list_toplevels();
    for (GList* each = windows; each; each = each->next) gtk_widget_hide(GTK_WIDGET(each->data));
    g_list_free(windows);
    gdk_display_sync(gdk_display_get_default());
}

void CMainFrame::OnAddressEnter() {
    CChildFrame* child = ActiveChild();
    if (!child) return;
    const std::string typed = gtk_entry_get_text(GTK_ENTRY(m_pAddressEntry));
    child->Browser().Navigate(CTypedAddress::Complete(typed));
}

void CMainFrame::OnCommand(int commandId) {
    if (CMyBrowserView* view = ActiveView()) {
        if (view->OnCommand(commandId)) return;
    }
    if (m_Documents.OnCommand(commandId)) return;
    if (commandId == ProgramIds::ID_APP_ABOUT) CAboutDlg::DoModal(Window());
    if (commandId == ProgramIds::ID_APP_EXIT) OnClose();
}

gboolean CMainFrame::DeleteEventThunk(GtkWidget*, GdkEvent*, gpointer self) {
    // The close box only asks; the frame closes itself once the view agrees.
    static_cast<CMainFrame*>(self)->OnClose();
    return TRUE;
}

}  // namespace ui
