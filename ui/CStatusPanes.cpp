/*
 * Shows three text panes and refreshes them from a 200 ms timer. Each tick reads the active view,
 * updates the resting text of the message pane, lets the composer work out the other two and may
 * echo the last one to stdout. Prompts arrive between ticks and write to the message pane
 * directly. Create makes the labels and starts the timer, which holds a plain pointer to this
 * object until StopTimer.
 */
#include "ui/CStatusPanes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/RunOptions.h"
#include "view/CMyBrowserView.h"

namespace ui {

using core::CurrentRunMode;
using core::RunMode;
using view::CMyBrowserView;

namespace {

constexpr int kStatusTimerMs = 200;
constexpr int kPane1Width = 200;
constexpr int kPane2Width = 250;
const char* const kIdleMessage = "就绪";

}  // namespace

CStatusPanes::CStatusPanes(std::function<CMyBrowserView*()> activeView)
    : m_ActiveView(std::move(activeView)),
      m_StatusComposer([this](const std::string& host) { m_PingMonitor.SetHost(host); }, g_bPing,
                       g_bTimeout) {
    if (const char* echo = std::getenv("ZELTO_STATUS_ECHO")) {
        // The value is in seconds: 2 becomes 2 * 1000 / 200 = 10 ticks. A negative or non-numeric
        // value gives 0, which turns the echo off.
        m_nStatusEchoTicks = std::max(0, std::atoi(echo)) * 1000 / kStatusTimerMs;
    }
}

CStatusPanes::~CStatusPanes() { StopTimer(); }

GtkWidget* CStatusPanes::Create() {
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    gtk_container_set_border_width(GTK_CONTAINER(bar), 2);
    // A screen reader announces the panes as the window's status bar.
    atk_object_set_role(gtk_widget_get_accessible(bar), ATK_ROLE_STATUSBAR);
    // -1 sets no fixed width: the message pane is the one packed to expand and takes what the
    // other two leave.
    const int widths[3] = {-1, kPane1Width, kPane2Width};
    for (int pane = 0; pane < 3; ++pane) {
        GtkWidget* frame = gtk_frame_new(nullptr);
        gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
        m_pPanes[pane] = gtk_label_new(pane == 0 ? kIdleMessage : "");
        gtk_label_set_xalign(GTK_LABEL(m_pPanes[pane]), 0.0f);
        gtk_label_set_ellipsize(GTK_LABEL(m_pPanes[pane]), PANGO_ELLIPSIZE_END);
        gtk_widget_set_margin_start(m_pPanes[pane], 4);
        gtk_widget_set_margin_end(m_pPanes[pane], 4);
        gtk_container_add(GTK_CONTAINER(frame), m_pPanes[pane]);
        if (widths[pane] > 0) gtk_widget_set_size_request(frame, widths[pane], -1);
        gtk_box_pack_start(GTK_BOX(bar), frame, pane == 0, pane == 0, 0);
    }
    m_strIdleMessage = kIdleMessage;
    m_nStatusTimer = g_timeout_add(kStatusTimerMs, StatusTimerThunk, this);
    return bar;
}

// Clearing the id makes a second call do nothing, so the destructor can follow an earlier stop.
void CStatusPanes::StopTimer() {
    if (m_nStatusTimer) g_source_remove(m_nStatusTimer);
    m_nStatusTimer = 0;
}

// On leaving, `prompt` is ignored and the current resting text returns, which may be a notice.
void CStatusPanes::ShowPrompt(const std::string& prompt, bool entering) {
    SetMessageText(entering ? prompt : m_strIdleMessage);
}

// Text set before Create has made the label is dropped.
void CStatusPanes::SetMessageText(const std::string& text) {
    if (m_pPanes[0]) SetPaneText(0, text);
}

std::string CStatusPanes::PaneText(int pane) const {
    if (pane < 0 || pane > 2 || !m_pPanes[pane]) return std::string();
    return gtk_label_get_text(GTK_LABEL(m_pPanes[pane]));
}

void CStatusPanes::OnStatusTimer() {
    net::StatusTickInput input;
    if (CMyBrowserView* view = m_ActiveView()) {
        input.bHasActiveView = true;
        input.strVoiceServerIp = view->m_Config.strIp;
        input.nVoiceState = view->m_nVoiceState.load();
        input.nUserCount = view->m_nUserCount.load();
    }
    UpdateIdleMessage();
    const net::StatusPanes panes = m_StatusComposer.Tick(input);
    // An unset pane means no change, so its old text stays.
    if (panes.pane1) SetPaneText(1, *panes.pane1);
    if (panes.pane2) SetPaneText(2, *panes.pane2);
    EchoStatus();
}

// The message pane rests on "就绪", or on what keeps the sound from working
// while that lasts; a prompt on show is left alone and gives way to it after.
void CStatusPanes::UpdateIdleMessage() {
    std::string idle = kIdleMessage;
    if (CMyBrowserView* view = m_ActiveView()) {
        const std::string notice = view->VoiceNotice();
        if (!notice.empty()) idle = notice;
    }
    if (idle == m_strIdleMessage) return;
    // Compared with the old resting text, so this must come before the assignment below. If a
    // prompt is on show it differs and stays; the new text then appears when ShowPrompt is called
    // on leaving.
    if (PaneText(0) == m_strIdleMessage) SetMessageText(idle);
    m_strIdleMessage = idle;
}

void CStatusPanes::EchoStatus() {
    // Relays inherit the setting but have no window anyone would look at.
    if (m_nStatusEchoTicks <= 0 || CurrentRunMode() == RunMode::Relay) return;
    // With 10 echo ticks, lines come at ticks 10, 20 and so on.
    if (++m_nStatusTicks % m_nStatusEchoTicks != 0) return;
    std::printf("status: %s\n", gtk_label_get_text(GTK_LABEL(m_pPanes[2])));
    // Output to a pipe is buffered in blocks; flushing delivers each line at once.
    std::fflush(stdout);
}

// Needs a pane from 0 to 2 that Create has made. Equal text is skipped, which spares the label a
// new layout on ticks that change nothing.
void CStatusPanes::SetPaneText(int pane, const std::string& text) {
    if (text == gtk_label_get_text(GTK_LABEL(m_pPanes[pane]))) return;
    gtk_label_set_text(GTK_LABEL(m_pPanes[pane]), text.c_str());
}

gboolean CStatusPanes::StatusTimerThunk(gpointer self) {
    static_cast<CStatusPanes*>(self)->OnStatusTimer();
    return G_SOURCE_CONTINUE;
}

}  // namespace ui
