#include "ui/CMainFrame.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core/AppSettings.h"
#include "core/ProgramIds.h"
#include "core/RunOptions.h"
#include "core/WriteLog.h"
#include "platform/ExeFolder.h"
#include "ui/CAboutDlg.h"
#include "ui/CChildFrame.h"
#include "ui/CTestHooks.h"
#include "view/CBrowserWidget.h"
#include "view/CMyBrowserView.h"
#include "view/CTypedAddress.h"

using view::CMyBrowserView;

namespace ui {

namespace AppSettings = core::AppSettings;
namespace ProgramIds = core::ProgramIds;
using core::CurrentRunMode;
using core::RunMode;
using core::WriteLog;
using view::CTypedAddress;

namespace {

using namespace ProgramIds;

constexpr int kStatusTimerMs = 200;
constexpr int kPane1Width = 200;
constexpr int kPane2Width = 250;
const char* const kIdleMessage = "就绪";

// The desktop's virtual key code of a key: letters upper case, F5 as 0x74.
unsigned VirtualKeyOf(guint keyval) {
    if (keyval == GDK_KEY_F5) return CFrameInputFilter::kKeyF5;
    guint upper = gdk_keyval_to_upper(keyval);
    if ((upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9')) return upper;
    return 0;
}

struct MenuItem {
    int nCommand;         // 0: separator
    const char* caption;  // "&" marks the mnemonic
    guint accelKey;
    // The command string: the message pane's prompt, then after "\n" the
    // tooltip part, which a menu does not show.
    const char* prompt;
};

struct Menu {
    const char* caption;
    std::vector<MenuItem> items;
};

// Menu 128.
const std::vector<Menu>& MenuResource() {
    static const std::vector<Menu> menus = {
        {"文件(&F)",
         {{ID_FILE_NEW, "新建(&N)", GDK_KEY_n, "建立新文档\n新建"},
          {ID_FILE_OPEN, "打开(&O)...", GDK_KEY_o, "打开一个现有文档\n打开"},
          {ID_FILE_SAVE, "保存(&S)", GDK_KEY_s, "保存活动文档\n保存"},
          {ID_FILE_CLOSE, "关闭(&C)", 0, "关闭活动文档\n关闭"},
          {ID_FILE_SAVE_AS, "另存为(&A)...", 0, "用新名称保存活动文档\n另存为"},
          {0, nullptr, 0, nullptr},
          {ID_FILE_PRINT, "打印(&P)...", GDK_KEY_p, "打印活动文档\n打印"},
          {ID_FILE_PRINT_SETUP, "打印设置(&R)...", 0, "改变打印机及打印选项\n打印设置"},
          {0, nullptr, 0, nullptr},
          {ID_FILE_MRU_FILE1, "最近文件", 0, "打开该文档"},
          {0, nullptr, 0, nullptr},
          {ID_APP_EXIT, "退出(&X)", 0, "退出应用程序；提示保存文档\n退出"}}},
        {"查看(&V)",
         {{ID_VIEW_FORWARD, "前进(&F)", 0, "到前一个网页\n前进"},
          {ID_VIEW_BACK, "后退(&B)", 0, "到后一个网页\n后退"},
          {0, nullptr, 0, nullptr},
          {ID_VIEW_STOP, "停止(&S)", 0, "停止\n停止"},
          {ID_VIEW_REFRESH, "刷新(&U)", 0, "刷新\n刷新"},
          {0, nullptr, 0, nullptr},
          {ID_VIEW_HOME, "主页(&H)", 0, "回到主页\n主页"},
          {ID_VIEW_SEARCH, "搜索(&R)", 0, "搜索\n搜索"}}},
        {"帮助(&H)",
         {{ID_HELP_SHOW, "显示帮助(&H)...", 0, "打开帮助页面"},
          {ID_APP_ABOUT, "关于 ZELTO(&A)...", 0, "显示程序信息，版本号和版权\n关于"}}},
    };
    return menus;
}

// The part of a command string that the message pane shows.
std::string PanePrompt(const char* commandString) {
    const std::string text = commandString ? commandString : "";
    return text.substr(0, text.find('\n'));
}

// GTK marks mnemonics with "_" where the resources use "&".
std::string MnemonicCaption(const char* caption) {
    std::string text = caption;
    for (char& c : text) {
        if (c == '&') c = '_';
    }
    return text;
}

}  // namespace

CMainFrame::CMainFrame()
    : m_StatusComposer([this](const std::string& host) { m_PingMonitor.SetHost(host); }, g_bPing,
                       g_bTimeout) {
    if (const char* echo = std::getenv("ZELTO_STATUS_ECHO")) {
        m_nStatusEchoTicks = std::max(0, std::atoi(echo)) * 1000 / kStatusTimerMs;
    }
}

// Sources of the main loop that call back into the frame go with it, so none
// fires on a frame that is gone.
CMainFrame::~CMainFrame() {
    DestroyFrame();
    for (guint* source : {&m_nCaptionIdle, &m_nLayoutTimer, &m_nCloseIdle}) {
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
    CreateMenuBar(box);

    // Toolbar set-up steps 1 and 2: the bar and its four buttons.
    CMainToolBar::SCallbacks callbacks;
    callbacks.onCommand = [this](int command) { OnCommand(command); };
    callbacks.onPrompt = [this](const std::string& prompt, bool entering) {
        SetMessageText(entering ? prompt : m_strIdleMessage);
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

    m_pNotebook = gtk_notebook_new();
    gtk_notebook_set_show_border(GTK_NOTEBOOK(m_pNotebook), FALSE);
    gtk_notebook_set_show_tabs(GTK_NOTEBOOK(m_pNotebook), FALSE);
    g_signal_connect_swapped(m_pNotebook, "switch-page", G_CALLBACK(+[](CMainFrame* frame) {
                                 // The page becomes current after the signal; look then.
                                 frame->RunOnceLater(frame->m_nCaptionIdle, 0,
                                                     &CMainFrame::UpdateCaption);
                             }),
                             this);
    gtk_box_pack_start(GTK_BOX(box), m_pNotebook, TRUE, TRUE, 0);

    CreateStatusBar(box);
    m_nStatusTimer = g_timeout_add(kStatusTimerMs, StatusTimerThunk, this);
    gtk_widget_show_all(box);

    WriteLog("CMainFrame::OnCreate", "建立菜单，工具栏，地址栏，状态栏");
    if (!g_bUrl) {
        gtk_widget_hide(m_pAddressBar);
        WriteLog("CMainFrame::OnCreate", "NoURL");
    }
    if (!g_bMenu) {
        gtk_widget_destroy(m_pMenuBar);
        m_pMenuBar = nullptr;
        WriteLog("CMainFrame::OnCreate", "NoMenu");
    }
    if (g_bPing) {
        m_PingMonitor.Start();
        WriteLog("CMainFrame::OnCreate", "AfxBeginThread ProcessPing");
    }
    m_bMouseRight = AppSettings::MouseRightAllowed();
    m_pInputFilter = std::make_unique<CFrameInputFilter>(m_bMouseRight);
    // Every event passes here before GTK dispatches it, like the message loop's
    // pre-translation of the desktop the client came from.
    gdk_event_handler_set(EventFilterThunk, this, nullptr);
    return true;
}

void CMainFrame::CreateMenuBar(GtkWidget* box) {
    m_pMenuBar = gtk_menu_bar_new();
    for (const Menu& menu : MenuResource()) {
        GtkWidget* top = gtk_menu_item_new_with_mnemonic(MnemonicCaption(menu.caption).c_str());
        GtkWidget* submenu = gtk_menu_new();
        for (const MenuItem& item : menu.items) {
            if (item.nCommand == 0) {
                gtk_menu_shell_append(GTK_MENU_SHELL(submenu), gtk_separator_menu_item_new());
                continue;
            }
            GtkWidget* entry =
                gtk_menu_item_new_with_mnemonic(MnemonicCaption(item.caption).c_str());
            if (item.accelKey) {
                // Shown as in the resources; the keys themselves are swallowed by the filter.
                GtkWidget* label = gtk_bin_get_child(GTK_BIN(entry));
                gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), item.accelKey, GDK_CONTROL_MASK);
            }
            // No recent file: the placeholder looks disabled but, as on the
            // desktop, can still be highlighted to show its prompt.
            if (item.nCommand == ID_FILE_MRU_FILE1)
                gtk_widget_set_sensitive(gtk_bin_get_child(GTK_BIN(entry)), FALSE);
            g_object_set_data(G_OBJECT(entry), "zelto-command", GINT_TO_POINTER(item.nCommand));
            ConnectMenuPrompt(entry, item.prompt);
            g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                                 int command = GPOINTER_TO_INT(
                                     g_object_get_data(G_OBJECT(widget), "zelto-command"));
                                 static_cast<CMainFrame*>(self)->OnCommand(command);
                             }),
                             this);
            gtk_menu_shell_append(GTK_MENU_SHELL(submenu), entry);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), submenu);
        gtk_menu_shell_append(GTK_MENU_SHELL(m_pMenuBar), top);
    }
    gtk_box_pack_start(GTK_BOX(box), m_pMenuBar, FALSE, FALSE, 0);
}

// While an item is highlighted the message pane shows its prompt; the resting
// text ("就绪", or why there is no sound) comes back when the highlight leaves
// it (also when the menu closes).
void CMainFrame::ConnectMenuPrompt(GtkWidget* entry, const char* commandString) {
    g_object_set_data_full(G_OBJECT(entry), "zelto-prompt",
                           g_strdup(PanePrompt(commandString).c_str()), g_free);
    g_signal_connect(entry, "select", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                         static_cast<CMainFrame*>(self)->SetMessageText(static_cast<const char*>(
                             g_object_get_data(G_OBJECT(widget), "zelto-prompt")));
                     }),
                     this);
    g_signal_connect(entry, "deselect", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* frame = static_cast<CMainFrame*>(self);
                         frame->SetMessageText(frame->m_strIdleMessage);
                     }),
                     this);
}

void CMainFrame::CreateAddressBar(GtkWidget* box) {
    m_pAddressBar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_container_set_border_width(GTK_CONTAINER(m_pAddressBar), 2);
    gtk_box_pack_start(GTK_BOX(m_pAddressBar), gtk_label_new("地址："), FALSE, FALSE, 4);
    m_pAddressEntry = gtk_entry_new();
    gtk_widget_set_size_request(m_pAddressEntry, 700, -1);
    g_signal_connect_swapped(m_pAddressEntry, "activate",
                             G_CALLBACK(+[](CMainFrame* frame) { frame->OnAddressEnter(); }), this);
    gtk_box_pack_start(GTK_BOX(m_pAddressBar), m_pAddressEntry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), m_pAddressBar, FALSE, FALSE, 0);
}

void CMainFrame::CreateStatusBar(GtkWidget* box) {
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    gtk_container_set_border_width(GTK_CONTAINER(bar), 2);
    const int widths[3] = {-1, kPane1Width, kPane2Width};
    for (int pane = 0; pane < 3; ++pane) {
        GtkWidget* frame = gtk_frame_new(nullptr);
        gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
        m_pPanes[pane] = gtk_label_new(pane == 0 ? kIdleMessage : "");
        if (pane == 0) m_strIdleMessage = kIdleMessage;
        gtk_label_set_xalign(GTK_LABEL(m_pPanes[pane]), 0.0f);
        gtk_label_set_ellipsize(GTK_LABEL(m_pPanes[pane]), PANGO_ELLIPSIZE_END);
        gtk_widget_set_margin_start(m_pPanes[pane], 4);
        gtk_widget_set_margin_end(m_pPanes[pane], 4);
        gtk_container_add(GTK_CONTAINER(frame), m_pPanes[pane]);
        if (widths[pane] > 0) gtk_widget_set_size_request(frame, widths[pane], -1);
        gtk_box_pack_start(GTK_BOX(bar), frame, pane == 0, pane == 0, 0);
    }
    gtk_box_pack_end(GTK_BOX(box), bar, FALSE, FALSE, 0);
}

void CMainFrame::NewDocument() {
    ++m_nDocumentCount;
    auto child = std::make_unique<CChildFrame>(*this, "Auction" + std::to_string(m_nDocumentCount));
    CChildFrame* created = child.get();
    m_Children.push_back(std::move(child));
    const int page =
        gtk_notebook_append_page(GTK_NOTEBOOK(m_pNotebook), created->Widget(), nullptr);
    gtk_notebook_set_show_tabs(GTK_NOTEBOOK(m_pNotebook), m_Children.size() > 1);
    gtk_notebook_set_current_page(GTK_NOTEBOOK(m_pNotebook), page);
    // Keys go to the page, as they went to the view on the desktop.
    gtk_widget_grab_focus(created->Widget());
    UpdateCaption();
    created->OnInitialUpdate();
    if (CTestHooks::Active() && gtk_widget_get_visible(m_pWindow)) ReportLayoutForTests();
}

CChildFrame* CMainFrame::ActiveChild() const {
    if (!m_pNotebook) return nullptr;
    const int page = gtk_notebook_get_current_page(GTK_NOTEBOOK(m_pNotebook));
    if (page < 0) return nullptr;
    GtkWidget* widget = gtk_notebook_get_nth_page(GTK_NOTEBOOK(m_pNotebook), page);
    for (const auto& child : m_Children) {
        if (child->Widget() == widget) return child.get();
    }
    return nullptr;
}

CMyBrowserView* CMainFrame::ActiveView() const {
    CChildFrame* child = ActiveChild();
    return child ? &child->View() : nullptr;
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
    if (CTestHooks::Active()) {
        // Once the window has its size, the tests learn what it shows.
        RunOnceLater(m_nLayoutTimer, 1000, &CMainFrame::ReportLayoutForTests);
    }
}

void CMainFrame::Hide() { gtk_widget_hide(m_pWindow); }

void CMainFrame::SetAddressText(const std::string& text) {
    if (m_pAddressEntry) gtk_entry_set_text(GTK_ENTRY(m_pAddressEntry), text.c_str());
}

void CMainFrame::SetButtonState(int index, int state) {
    m_wndToolBar.SetButtonState(index, state);
    CTestHooks::Report("ZELTO_TEST_BUTTON " + std::to_string(index) +
                       " checked=" + std::to_string(m_wndToolBar.IsChecked(index) ? 1 : 0));
}

void CMainFrame::UpdateCaption() {
    if (!m_pWindow) return;
    // The desktop showed a maximized child's caption after the frame's title;
    // other clients count this window by exactly that caption.
    std::string caption = ProgramIds::kMainWindowTitle;
    if (CChildFrame* child = ActiveChild()) caption += " - [" + child->Caption() + "]";
    gtk_window_set_title(GTK_WINDOW(m_pWindow), caption.c_str());
    // With several views each page's tab carries its child caption.
    for (const auto& child : m_Children) {
        gtk_notebook_set_tab_label_text(GTK_NOTEBOOK(m_pNotebook), child->Widget(),
                                        child->Caption().c_str());
    }
}

void CMainFrame::SetMessageText(const std::string& text) {
    if (m_pPanes[0]) SetPaneText(0, text);
}

std::string CMainFrame::PaneText(int pane) const {
    if (pane < 0 || pane > 2 || !m_pPanes[pane]) return std::string();
    return gtk_label_get_text(GTK_LABEL(m_pPanes[pane]));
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

void CMainFrame::CloseAllDocuments() {
    while (!m_Children.empty()) {
        std::unique_ptr<CChildFrame> child = std::move(m_Children.back());
        m_Children.pop_back();
        GtkWidget* page = child->Widget();
        const int index = gtk_notebook_page_num(GTK_NOTEBOOK(m_pNotebook), page);
        child.reset();  // the view stops its threads before its widget goes
        if (index >= 0) gtk_notebook_remove_page(GTK_NOTEBOOK(m_pNotebook), index);
    }
    gtk_notebook_set_show_tabs(GTK_NOTEBOOK(m_pNotebook), FALSE);
    UpdateCaption();
}

void CMainFrame::DestroyFrame() {
    if (m_bDestroyed || !m_pWindow) return;
    m_bDestroyed = true;
    gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr,
                          nullptr);
    if (m_nStatusTimer) g_source_remove(m_nStatusTimer);
    m_nStatusTimer = 0;
    HideAllWindows();
    CloseAllDocuments();
    gtk_widget_destroy(m_pWindow);
    m_pWindow = nullptr;
    m_pNotebook = nullptr;
    if (m_pPageSetup) g_object_unref(m_pPageSetup);
    m_pPageSetup = nullptr;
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
    switch (commandId) {
        case ID_FILE_NEW:
            NewDocument();
            break;
        case ID_FILE_OPEN:
            OnFileOpen();
            break;
        case ID_FILE_CLOSE:
            CloseAllDocuments();
            break;
        case ID_FILE_SAVE:
        case ID_FILE_SAVE_AS:
            OnFileSaveAs();
            break;
        case ID_FILE_PRINT_SETUP:
            OnFilePrintSetup();
            break;
        case ID_APP_ABOUT:
            CAboutDlg::DoModal(Window());
            break;
        case ID_APP_EXIT:
            OnClose();
            break;
        default:
            break;
    }
}

void CMainFrame::OnFileOpen() {
    GtkWidget* chooser =
        gtk_file_chooser_dialog_new("打开", Window(), GTK_FILE_CHOOSER_ACTION_OPEN, "取消",
                                    GTK_RESPONSE_CANCEL, "打开", GTK_RESPONSE_ACCEPT, nullptr);
    const bool accepted = gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT;
    gtk_widget_destroy(chooser);
    // The document holds nothing to load: opening one makes a further view.
    if (accepted) NewDocument();
}

void CMainFrame::OnFileSaveAs() {
    GtkWidget* chooser =
        gtk_file_chooser_dialog_new("另存为", Window(), GTK_FILE_CHOOSER_ACTION_SAVE, "取消",
                                    GTK_RESPONSE_CANCEL, "保存", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        // The document is empty, so its file is too.
        if (path) std::ofstream(path, std::ios::binary | std::ios::trunc);
        g_free(path);
    }
    gtk_widget_destroy(chooser);
}

void CMainFrame::OnFilePrintSetup() {
    GtkPageSetup* chosen = gtk_print_run_page_setup_dialog(Window(), m_pPageSetup, nullptr);
    if (m_pPageSetup) g_object_unref(m_pPageSetup);
    m_pPageSetup = chosen;
}

void CMainFrame::OnStatusTimer() {
    net::StatusTickInput input;
    if (CMyBrowserView* view = ActiveView()) {
        input.bHasActiveView = true;
        input.strVoiceServerIp = view->m_Config.strIp;
        input.nVoiceState = view->m_nVoiceState.load();
        input.nUserCount = view->m_nUserCount.load();
    }
    UpdateIdleMessage();
    const net::StatusPanes panes = m_StatusComposer.Tick(input);
    if (panes.pane1) SetPaneText(1, *panes.pane1);
    if (panes.pane2) SetPaneText(2, *panes.pane2);
    EchoStatus();
}

// The message pane rests on "就绪", or on what keeps the sound from working
// while that lasts; a prompt on show is left alone and gives way to it after.
void CMainFrame::UpdateIdleMessage() {
    std::string idle = kIdleMessage;
    if (CMyBrowserView* view = ActiveView()) {
        const std::string notice = view->SoundDeviceNotice();
        if (!notice.empty()) idle = notice;
    }
    if (idle == m_strIdleMessage) return;
    if (PaneText(0) == m_strIdleMessage) SetMessageText(idle);
    m_strIdleMessage = idle;
}

void CMainFrame::EchoStatus() {
    // Relays inherit the setting but have no window anyone would look at.
    if (m_nStatusEchoTicks <= 0 || CurrentRunMode() == RunMode::Relay) return;
    if (++m_nStatusTicks % m_nStatusEchoTicks != 0) return;
    std::printf("status: %s\n", gtk_label_get_text(GTK_LABEL(m_pPanes[2])));
    std::fflush(stdout);
}

void CMainFrame::SetPaneText(int pane, const std::string& text) {
    if (text == gtk_label_get_text(GTK_LABEL(m_pPanes[pane]))) return;
    gtk_label_set_text(GTK_LABEL(m_pPanes[pane]), text.c_str());
    CTestHooks::Report("ZELTO_TEST_PANE " + std::to_string(pane) + " " + text);
}

void CMainFrame::ReportLayoutForTests() {
    if (!m_pWindow) return;
    auto shown = [](GtkWidget* widget) { return widget && gtk_widget_get_mapped(widget) ? 1 : 0; };
    std::string line = "ZELTO_TEST_LAYOUT";
    line += " menu=" + std::to_string(shown(m_pMenuBar));
    line += " address=" + std::to_string(shown(m_pAddressBar));
    int pictures = 0;
    std::string checks, sizes;
    for (int index = 0; index < CMainToolBar::kButtonCount; ++index) {
        pictures += m_wndToolBar.HasPicture(index) ? 1 : 0;
        checks += m_wndToolBar.IsCheckButton(index) ? '1' : '0';
        GtkAllocation area;
        gtk_widget_get_allocation(m_wndToolBar.ButtonWidget(index), &area);
        sizes +=
            (index ? "," : "") + std::to_string(area.width) + "x" + std::to_string(area.height);
    }
    line += " buttons=" + std::to_string(CMainToolBar::kButtonCount) +
            " pictures=" + std::to_string(pictures) + " checks=" + checks + " buttonsizes=" + sizes;
    for (int pane = 0; pane < 3; ++pane) {
        GtkAllocation area;
        gtk_widget_get_allocation(gtk_widget_get_parent(m_pPanes[pane]), &area);
        line += " pane" + std::to_string(pane) + "=" + std::to_string(area.width);
    }
    line += " views=" + std::to_string(m_Children.size());
    // Where a test clicks: the middle of the address field, the page's top left.
    auto at = [this](GtkWidget* widget, bool middle) {
        int x = 0, y = 0;
        if (widget) {
            const int dx = middle ? gtk_widget_get_allocated_width(widget) / 2 : 0;
            const int dy = middle ? gtk_widget_get_allocated_height(widget) / 2 : 0;
            gtk_widget_translate_coordinates(widget, m_pWindow, dx, dy, &x, &y);
        }
        return std::to_string(x) + "," + std::to_string(y);
    };
    line += " addressat=" + at(m_pAddressEntry, true) + " pageat=" + at(m_pNotebook, false);
    line += " buttonsat=";
    for (int index = 0; index < CMainToolBar::kButtonCount; ++index)
        line += (index ? "/" : "") + at(m_wndToolBar.ButtonWidget(index), true);
    CTestHooks::Report(line);
}

bool CMainFrame::PreTranslateMessage(GdkEvent* event) {
    GtkWidget* target = gtk_get_event_widget(event);
    if (!target || !m_pWindow || gtk_widget_get_toplevel(target) != m_pWindow) return false;
    if (event->type == GDK_KEY_PRESS) {
        const unsigned key = VirtualKeyOf(event->key.keyval);
        const bool ctrl = (event->key.state & GDK_CONTROL_MASK) != 0;
        if (key == 0) return false;
        // Keys for the page reach the view first (clipboard keys), then the frame;
        // keys for the address bar only reach the frame.
        CChildFrame* child = ActiveChild();
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(m_pWindow));
        const bool forPage =
            child && focus &&
            (focus == child->Widget() || gtk_widget_is_ancestor(focus, child->Widget()));
        if (forPage) {
            if (child->View().PreTranslateKeyDown(key, ctrl)) return true;
        }
        if (m_pInputFilter->SwallowKeyDown(key, ctrl)) return true;
        // The page's own keys, as the desktop's browser control had them.
        const int command = forPage ? CFrameInputFilter::BrowserKeyCommand(key, ctrl) : 0;
        if (command == 0) return false;
        OnCommand(command);
        return true;
    }
    if ((event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS) &&
        event->button.button == GDK_BUTTON_SECONDARY) {
        return m_pInputFilter->SwallowRightButtonDown();
    }
    return false;
}

gboolean CMainFrame::DeleteEventThunk(GtkWidget*, GdkEvent*, gpointer self) {
    // The close box only asks; the frame closes itself once the view agrees.
    static_cast<CMainFrame*>(self)->OnClose();
    return TRUE;
}

gboolean CMainFrame::StatusTimerThunk(gpointer self) {
    static_cast<CMainFrame*>(self)->OnStatusTimer();
    return G_SOURCE_CONTINUE;
}

void CMainFrame::EventFilterThunk(GdkEvent* event, gpointer self) {
    if (static_cast<CMainFrame*>(self)->PreTranslateMessage(event)) return;
    gtk_main_do_event(event);
}

}  // namespace ui
