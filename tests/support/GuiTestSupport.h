#pragma once
#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AccessibleTree.h"
#include "ChildProcess.h"
#include "LoopbackHttpServer.h"
#include "TempFolder.h"
#include "WaitUntil.h"

// Fixtures for tests that run the real program under a private X server.
namespace gui_test {

// Xvfb at 1280 x 800 on a display number it picks itself (-displayfd), so
// tests can run side by side, with a private session bus that the programs
// started on it share with the test's accessibility reads. Stopped with the
// object.
class XvfbServer {
public:
    ~XvfbServer();
    bool Start();
    const std::string& Display() const { return m_strDisplay; }

private:
    SessionBus m_Bus;
    ChildProcess m_Process;
    std::string m_strDisplay;
};

// A private copy of the program's folder: the executable, its resource files
// and a config.ini of the test's own (mode 0600), but no last/ or log/ folder.
// Removed with the object.
class ClientFolder {
public:
    // subject: the test folder under tests/ of the build folder that holds the copy.
    explicit ClientFolder(const std::string& configIni, const std::string& subject = "gui");
    // Also kills any process still running from this folder (relays of a client).
    ~ClientFolder();
    const std::string& Path() const { return m_strPath; }
    bool Ready() const { return m_bReady; }
    std::string Executable() const { return m_strPath + "/zelto"; }
    // Today's diagnostic log, converted to UTF-8 (empty without -debug).
    std::string LogText() const;
    // last/config.ini, the relay control file of the clients run from here.
    std::string RelayControlPath() const { return m_strPath + "/last/config.ini"; }
    // Puts at last/zelto.exe (what list entries of type 0 start) a script that runs
    // this folder's executable with the same argument.
    bool AddTypeZeroRelay() const;

private:
    TempFolder m_Folder;  // removed after the processes running from it were killed
    std::string m_strPath;
    bool m_bReady = false;
};

// One run of the program. Standard output and error go to a file. Killed with the object.
class ClientProcess {
public:
    ~ClientProcess() { Kill(); }
    // answers: the dialog answers ("ok", "cancel", "text:<typed>"), given
    // through the accessibility tree, which also reports every dialog as a
    // "ZELTO_TEST_DIALOG" line in the output.
    // extraEnv: "NAME=value" entries that replace the defaults of the same name
    // (for instance ZELTO_VOICE_CAPTURE=file:PATH) or are added. outputName: the
    // output file in the folder, so several runs from one folder keep theirs.
    bool Start(const ClientFolder& folder, const std::string& display,
               const std::vector<std::string>& args, const std::string& answers,
               const std::vector<std::string>& extraEnv = {},
               const std::string& outputName = "output.txt");
    std::optional<int> WaitForExit(int timeoutMs);
    bool WaitForOutput(const std::string& text, int timeoutMs) const;
    bool WaitForLog(const ClientFolder& folder, const std::string& text, int timeoutMs) const;
    std::string Output() const { return m_Process.Output(); }
    void Kill() {
        m_Process.Kill();
        m_Dialogs.Kill();
    }
    pid_t Pid() const { return m_Process.Pid(); }

private:
    ChildProcess m_Process;
    ChildProcess m_Dialogs;  // reads and answers the dialogs through the accessibility tree
};

// The auction site on loopback: the server document (with the voice server's
// password protected by a fresh key) and a login page.
class AuctionSite {
public:
    // One element of the document's server list, with texts as the document carries them.
    struct SServerItem {
        std::string ip;
        std::string port;
        std::string type = "1";  // "0": last/zelto.exe is started for it; other: the program itself
    };
    struct SOptions {
        int voicePort = 0;
        std::string voicePassword;
        std::string appCount = "3";
        int documentStatus = 200;                  // anything else: the fetch fails
        std::vector<SServerItem> servers{};        // empty: one element, the voice server itself
        std::string talkPassword = "talk-secret";  // protected like the voice server's password
        std::string voiceIp = "127.0.0.1";
        std::string loginUrl{};   // empty: the site's own login page
        std::string loginPage{};  // HTML of /login.htm; empty: a small page with one link
        std::map<std::string, std::string> answers{};  // further paths and their raw HTTP answers
    };
    explicit AuctionSite(SOptions options);
    bool Ready() const { return m_bReady; }
    // config.ini for the client: ConfigURL and the key settings.
    std::string ConfigIni(const std::string& extraLines = "") const;
    std::string LoginUrl() const;
    // How often the site's own login page was fetched.
    int LoginPageLoads() const;
    // A page with a link that asks for a new window, in front of an iframe.
    std::string FramesUrl() const;

private:
    std::string Answer(const std::string& requestHead) const;

    SOptions m_Options;
    std::string m_strDocument;
    std::string m_strKeyLines;
    bool m_bReady = false;
    std::unique_ptr<LoopbackHttpServer> m_pServer;
};

// The usual start of a test of the program: a loopback auction site, a private
// copy of the program's folder with the site's config.ini (and further lines),
// and one run of the program. Ended in the reverse order.
//
//   ProgramRun run({.voicePort = 1, .voicePassword = "pw"});
//   ASSERT_TRUE(run.Start(xvfb.Display(), {"-debug"}, ""));
//   auto& [site, folder, client] = run;
struct ProgramRun {
    explicit ProgramRun(AuctionSite::SOptions siteOptions, const std::string& configLines = "",
                        const std::string& subject = "gui");
    // True when the site and the folder are ready and the program started.
    bool Start(const std::string& display, const std::vector<std::string>& args,
               const std::string& answers, const std::vector<std::string>& extraEnv = {});

    AuctionSite site;
    ClientFolder folder;
    ClientProcess client;
};

// Waits (bounded) for the program to end, and tells whether any of its
// windows was on the screen meanwhile, as its accessibility tree shows them.
std::optional<int> WaitForExitUnseen(ClientProcess& process, int timeoutMs, bool& windowSeen);

// Processes whose executable lies under `folder` (found by /proc/<pid>/exe).
std::vector<pid_t> ProcessesUnder(const std::string& folder);
// The arguments of a running process, argv[0] included (empty when it is gone).
std::vector<std::string> ProcessArguments(pid_t pid);
// Kills (SIGKILL) every process under `folder`, reaping those that are our children.
void KillProcessesUnder(const std::string& folder);
// Escapes a text for a JSON string literal.
std::string JsonEscape(const std::string& text);

// X11 helpers, on their own connection to the display.
std::optional<unsigned long> WaitForWindow(const std::string& display, const std::string& titlePart,
                                           int timeoutMs);
std::string WindowTitle(const std::string& display, unsigned long window);
void SendCloseRequest(const std::string& display, unsigned long window);
// Focuses the window (0: leaves the focus alone) and types one key (an X
// keysym name like "F5" or "n").
void SendKey(const std::string& display, unsigned long window, const std::string& keyName,
             bool withCtrl);
// Moves the pointer to a screen point and clicks there.
void RightClick(const std::string& display, unsigned long window, int x, int y);
void LeftClick(const std::string& display, int x, int y);
void MovePointer(const std::string& display, int x, int y);
int CountViewableWindows(const std::string& display);
// False also when the window no longer exists.
bool IsWindowViewable(const std::string& display, unsigned long window);
// A PNG of the whole screen with ImageMagick's import.
bool Screenshot(const std::string& display, const std::string& path);
// Clicks the middle of the element's extents, as a person does.
void ClickCentre(const std::string& display, const SAccessible& element);
// Clicks the tool bar's button of this name once it is on the screen and
// sensitive and no dialog is in front (bounded); false when that never came.
// A click, not the button's
// action: a button that opens a modal dialog would hold its action's call
// until the dialog ends, and the tree with it.
bool ClickToolbarButton(const std::string& display, pid_t pid, const std::string& name,
                        int timeoutMs = 10000);
// The talk button ("话筒"), clicked so.
bool ClickTalkButton(const std::string& display, pid_t pid);
// Moves the pointer to the middle of the page, off every button and menu, so
// that the message pane shows no prompt; false when the page is not there.
bool MovePointerToPage(const std::string& display, pid_t pid);
// Types the text into the window that has the focus (xdotool).
bool TypeText(const std::string& display, const std::string& text);

using ::WaitUntil;

std::string ReadFile(const std::string& path);
void SleepMs(int ms);

}  // namespace gui_test
