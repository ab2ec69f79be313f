#include "app/CMyBrowserApp.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "core/ProgramPlaces.h"
#include "core/RunOptions.h"
#include "core/WriteLog.h"
#include "platform/CNamedMutex.h"
#include "platform/FileName.h"
#include "ui/CMainFrame.h"
#include "voice/CTalkBroadcast.h"

using core::ParseRunOptions;
using core::RelayArgumentRefused;
using core::WriteLog;
using ui::CMainFrame;
using voice::CTalkBroadcast;

namespace app {

CMyBrowserApp::CMyBrowserApp() = default;
CMyBrowserApp::~CMyBrowserApp() {
    for (guint source : m_SignalSources) g_source_remove(source);
}

bool CMyBrowserApp::InitInstance(const std::vector<std::string>& args) {
    ParseRunOptions(args);

    core::ProgramPlaces::EnsureStateFolders(g_bDebug);
    for (const std::string& argument : args)
        WriteLog("App:InitInstance", platform::FileNameToText(argument).c_str());
    if (RelayArgumentRefused()) {
        // Started as a relay with an address that does not fit: there is no
        // server to relay to, and a visible viewer is not what was asked for.
        WriteLog("App:InitInstance", "relay argument too long, exit");
        return false;
    }

    g_set_application_name(kAppTitle);
    m_pMainFrame = std::make_unique<CMainFrame>();
    if (!m_pMainFrame->Create()) return false;
    InstallTerminateHandlers();

    // The one document with its child frame and view; the view's start-up
    // sequence runs here, while no window of the program is visible.
    m_pMainFrame->NewDocument();

    if (g_szTsClient[0] != '\0') {
        // A relay runs only while the talking client holds the talk mutex.
        if (!platform::CNamedMutex::Open(CTalkBroadcast::kTalkMutexName)) {
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(0);
        }
        m_pMainFrame->Hide();
    } else {
        m_pMainFrame->ShowMaximized();
    }
    return true;
}

// A signal that ends the process still runs the orderly shutdown, so no relay
// goes on broadcasting. GLib delivers it on the main loop; until that runs
// (during the view's start-up) it waits there.
void CMyBrowserApp::InstallTerminateHandlers() {
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        m_SignalSources.push_back(g_unix_signal_add(
            signalNumber,
            [](gpointer frame) -> gboolean {
                static_cast<CMainFrame*>(frame)->OnTerminateSignal();
                return G_SOURCE_CONTINUE;
            },
            m_pMainFrame.get()));
    }
}

int CMyBrowserApp::Run() {
    gtk_main();
    return 0;
}

}  // namespace app
