// The real program under a private X server, with a loopback auction site
// and, where the voice connection matters, a real murmur server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "GuiTestSupport.h"
#include "MurmurServer.h"

using namespace gui_test;

namespace {

constexpr int kStartMs = 30000;  // a cold WebKit start under a sanitizer can be slow

std::string ScreenshotPath(const std::string& name) {
    return std::string(ZELTO_BINARY_DIR) + "/tests/gui/screenshots/" + name + ".png";
}

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Xvfb.Start()) << "Xvfb did not start"; }

    std::unique_ptr<AuctionSite> MakeSite(AuctionSite::SOptions options) {
        auto site = std::make_unique<AuctionSite>(std::move(options));
        EXPECT_TRUE(site->Ready());
        return site;
    }

    // Waits for the visible main window of a client whose voice server is on `port`.
    std::optional<unsigned long> MainWindow(int port) {
        return WaitForWindow(
            m_Xvfb.Display(),
            std::string(" - [ version：3.0  -  127.0.0.1 : ") + std::to_string(port) + "]",
            kStartMs);
    }

    XvfbServer m_Xvfb;
};

// A loopback port that nothing listens on: connections to it are refused.
int ClosedPort() {
    const int descriptor = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    close(descriptor);
    return ntohs(address.sin_port);
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The web views of the program's window as a screen reader finds them: one
// document per view.
size_t DocumentCount(pid_t pid) { return AccessiblesOfRole(pid, "document web").size(); }

// Waits until a page is on the screen: its document shows in the tree with
// something in it, which is when a screenshot shows it too.
bool WaitForShownDocument(pid_t pid, int timeoutMs) {
    return WaitUntil(
        [&] {
            const std::vector<SAccessible> tree = AccessibleTree(pid);
            for (size_t index = 0; index + 1 < tree.size(); ++index) {
                if (tree[index].role == "document web" && tree[index].showing &&
                    tree[index + 1].depth > tree[index].depth && tree[index + 1].showing)
                    return true;
            }
            return false;
        },
        timeoutMs, 100);
}

// Waits until the menu of this name (on the menu bar) has popped up: its
// items are on the screen.
bool WaitForMenuOpen(pid_t pid, const std::string& menuName, int timeoutMs) {
    return WaitUntil(
        [&] {
            const std::vector<SAccessible> tree = AccessibleTree(pid);
            for (size_t index = 0; index + 1 < tree.size(); ++index) {
                if (tree[index].role == "menu" && tree[index].name == menuName)
                    return tree[index + 1].depth > tree[index].depth && tree[index + 1].showing;
            }
            return false;
        },
        timeoutMs, 100);
}

// Lines of `log` in this order, each found after the previous one.
::testing::AssertionResult InOrder(const std::string& log, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = log.find(line, at);
        if (found == std::string::npos) {
            return ::testing::AssertionFailure()
                   << "missing after offset " << at << ": " << line << "\nlog:\n"
                   << log;
        }
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST_F(GuiTest, DefaultRunShowsToolbarStatusBarAndCaption) {
    MurmurServer murmur;
    ASSERT_TRUE(murmur.Start()) << murmur.Output();
    ProgramRun run({.voicePort = murmur.Port(), .voicePassword = murmur.Password()});
    ASSERT_TRUE(run.Start(m_Xvfb.Display(), {"-debug"}, ""));
    auto& [site, folder, client] = run;

    auto window = MainWindow(murmur.Port());
    ASSERT_TRUE(window) << client.Output();
    EXPECT_EQ(WindowTitle(m_Xvfb.Display(), *window).rfind("Dadadaz Idoroz Iroved - [", 0), 0u);
    // The start-up makes the relay control file's folder (and, with -debug, the log's).
    EXPECT_TRUE(std::filesystem::is_directory(folder.Path() + "/last"));

    // The window as a screen reader finds it: no menu bar and no address
    // field, four buttons of which the first two are check buttons, the
    // status bar's fixed panes and one view.
    const pid_t pid = client.Pid();
    ASSERT_TRUE(WaitForToolbar(pid, kStartMs));
    const std::vector<SAccessible> tree = AccessibleTree(pid);
    auto showing = [&](const std::string& role, const std::string& name) {
        return std::any_of(tree.begin(), tree.end(), [&](const SAccessible& node) {
            return node.role == role && node.name == name && node.showing;
        });
    };
    EXPECT_FALSE(showing("menu bar", ""));
    EXPECT_FALSE(showing("text", "地址："));
    const std::vector<SAccessible> buttons = ToolbarButtons(pid);
    ASSERT_EQ(buttons.size(), 4u);
    const char* roles[] = {"toggle button", "toggle button", "push button", "push button"};
    const char* names[] = {"话筒", "播放", "声音测试", "退出"};
    for (size_t index = 0; index < buttons.size(); ++index) {
        EXPECT_EQ(buttons[index].role, roles[index]);
        EXPECT_EQ(buttons[index].name, names[index]);
        // Every button shows its 150 x 50 picture whole.
        EXPECT_GE(buttons[index].width, 150) << names[index];
        EXPECT_GE(buttons[index].height, 50) << names[index];
    }
    std::vector<int> paneWidths;
    for (const SAccessible& node : tree) {
        if (node.role == "panel") paneWidths.push_back(node.width);
    }
    ASSERT_EQ(paneWidths.size(), 3u);
    EXPECT_EQ(paneWidths[1], 200);
    EXPECT_EQ(paneWidths[2], 250);
    EXPECT_EQ(AccessiblesOfRole(pid, "page tab").size(), 1u) << "one view";

    // The status pane follows the voice connection once the client is on line.
    EXPECT_TRUE(WaitForPaneText(client.Pid(), 2, "OnLine(num：", kStartMs)) << client.Output();
    EXPECT_TRUE(client.WaitForLog(folder, "CMyBrowserView::OnDocumentComplete,  " + site.LoginUrl(),
                                  kStartMs));
    EXPECT_TRUE(InOrder(
        folder.LogText(),
        {"App:InitInstance,  " + folder.Executable(), "App:InitInstance,  -debug",
         "CMainFrame::OnCreate,  建立菜单，工具栏，地址栏，状态栏", "CMainFrame::OnCreate,  NoURL",
         "CMainFrame::OnCreate,  NoMenu", "CMainFrame::OnCreate,  AfxBeginThread ProcessPing",
         "CMyBrowserView::OnInitialUpdate,  Start",
         "CMyBrowserView::OnInitialUpdate,  server config file download ok",
         "CMyBrowserView::OnInitialUpdate,  go loginurl",
         "CMyBrowserView::OnInitialUpdate,  Start Init Server"}));
    EXPECT_TRUE(WaitForShownDocument(pid, 10000));
    EXPECT_EQ(DocumentCount(pid), 1u) << DumpTree(AccessibleTree(pid));
    EXPECT_TRUE(Screenshot(m_Xvfb.Display(), ScreenshotPath("default-run")));
}

TEST_F(GuiTest, UrlAndMenuOptionsKeepTheirBars) {
    ProgramRun run({.voicePort = 1, .voicePassword = "pw"});
    ASSERT_TRUE(run.Start(m_Xvfb.Display(), {"-url", "-menu"}, ""));
    auto& [site, folder, client] = run;
    ASSERT_TRUE(MainWindow(1)) << client.Output();
    ASSERT_TRUE(WaitForToolbar(client.Pid(), kStartMs));
    const std::optional<SAccessible> menu = FindAccessible(client.Pid(), "menu bar", "");
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->showing);
    const std::optional<SAccessible> address = FindAccessible(client.Pid(), "text", "地址：");
    ASSERT_TRUE(address);
    EXPECT_TRUE(address->showing);
    EXPECT_TRUE(WaitForShownDocument(client.Pid(), kStartMs));
    EXPECT_TRUE(Screenshot(m_Xvfb.Display(), ScreenshotPath("url-and-menu")));
}

// F5 and Ctrl+N never reach the page: the page is not loaded again and no
// further view opens, which both keys would do if let through; the right
// button is logged always and reaches the page (its context menu opens) only
// with MouseRight exactly "true".
TEST_F(GuiTest, KeysAndTheRightButtonAreFiltered) {
    struct Case {
        const char* mouseRight;
        bool menuOpens;
    } cases[] = {{"True", false}, {"true", true}};
    for (const Case& c : cases) {
        ProgramRun run({.voicePort = 1, .voicePassword = "pw"},
                       std::string("MouseRight=") + c.mouseRight + "\n");
        ASSERT_TRUE(run.Start(m_Xvfb.Display(), {"-debug"}, ""));
        auto& [site, folder, client] = run;
        auto window = MainWindow(1);
        ASSERT_TRUE(window) << client.Output();
        ASSERT_TRUE(client.WaitForLog(folder, "OnDocumentComplete,  " + site.LoginUrl(), kStartMs));

        SendKey(m_Xvfb.Display(), *window, "F5", false);
        EXPECT_TRUE(client.WaitForLog(folder, "PreTranslateMessage,  禁止F5键刷新", 5000));
        SendKey(m_Xvfb.Display(), *window, "n", true);
        EXPECT_TRUE(
            client.WaitForLog(folder, "PreTranslateMessage,  禁止CTRL+ N，O，P快捷键", 5000));
        // A further view shows in the tree within some 200 ms of its command
        // (the menu's "新建" below); the swallowed key's log line came first.
        EXPECT_FALSE(WaitUntil([&] { return DocumentCount(client.Pid()) > 1; }, 3000, 100))
            << "Ctrl+N opened a further view:\n"
            << DumpTree(AccessibleTree(client.Pid()));
        EXPECT_EQ(AccessiblesOfRole(client.Pid(), "page tab").size(), 1u);
        EXPECT_EQ(site.LoginPageLoads(), 1) << "F5 loaded the page again";

        const int before = CountViewableWindows(m_Xvfb.Display());
        // In the middle of the page, where the tree puts it.
        const std::optional<SAccessible> page = FindAccessible(client.Pid(), "page tab list", "");
        ASSERT_TRUE(page && page->width > 0) << DumpTree(AccessibleTree(client.Pid()));
        RightClick(m_Xvfb.Display(), *window, page->x + page->width / 2,
                   page->y + page->height / 2);
        EXPECT_TRUE(client.WaitForLog(folder, "PreTranslateMessage,  禁止禁止鼠标右键", 5000));
        // A context menu shows within some 100 ms of the logged click.
        const bool opened =
            WaitUntil([&] { return CountViewableWindows(m_Xvfb.Display()) > before; },
                      c.menuOpens ? 5000 : 1500);
        EXPECT_EQ(opened, c.menuOpens) << "MouseRight=" << c.mouseRight;
        // A swallowed F5 loads nothing again: the login page completed once.
        const std::string log = folder.LogText();
        const std::string complete = "CMyBrowserView::OnDocumentComplete,  " + site.LoginUrl();
        EXPECT_EQ(log.find(complete), log.rfind(complete));
    }
}

// The browser's events under WebKit: a refused login page shows the error page
// and is logged as a failure under its address (its retry link tries again); an
// address typed without a scheme loads over HTTP; a frame's navigation is
// logged; a link that asks for a new window logs its href.
TEST_F(GuiTest, BrowserEventsOfFailuresTypedAddressesFramesAndNewWindows) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/login.htm";
    ProgramRun run({.voicePort = 1, .voicePassword = "pw", .loginUrl = refused});
    ASSERT_TRUE(run.Start(m_Xvfb.Display(), {"-url", "-debug"}, ""));
    auto& site = run.site;
    auto& folder = run.folder;
    auto& client = run.client;
    auto window = MainWindow(1);
    ASSERT_TRUE(window) << client.Output();
    const std::string failed = "CMyBrowserView::OnNavigateError,  " + refused + "  ";
    ASSERT_TRUE(client.WaitForLog(folder, failed, kStartMs)) << folder.LogText();
    ASSERT_TRUE(WaitForToolbar(client.Pid(), kStartMs));
    // The error page on the screen, with its retry link: a completed document
    // would have been logged by then, or within a moment after.
    ASSERT_TRUE(
        WaitUntil([&] { return !AccessiblesOfRole(client.Pid(), "link").empty(); }, kStartMs, 100))
        << DumpTree(AccessibleTree(client.Pid()));
    EXPECT_FALSE(client.WaitForLog(folder, "OnDocumentComplete", 1000))
        << "neither the failed load nor its error page is a completed document";
    EXPECT_TRUE(Screenshot(m_Xvfb.Display(), ScreenshotPath("error-page")));

    // The retry link is the page's first link.
    SendKey(m_Xvfb.Display(), *window, "Tab", false);
    SendKey(m_Xvfb.Display(), 0, "Return", false);
    EXPECT_TRUE(WaitUntil([&] { return Occurrences(folder.LogText(), failed) == 2; }, 10000))
        << folder.LogText();

    // Where a person clicks: the middle of the address field, the page's top left.
    const std::optional<SAccessible> address = FindAccessible(client.Pid(), "text", "地址：");
    ASSERT_TRUE(address);
    ClickCentre(m_Xvfb.Display(), *address);
    SendKey(m_Xvfb.Display(), 0, "a", true);  // the whole text, replaced by what is typed
    const std::string frames = site.FramesUrl();
    ASSERT_TRUE(TypeText(m_Xvfb.Display(), frames.substr(std::string("http://").size())));
    SendKey(m_Xvfb.Display(), 0, "Return", false);
    EXPECT_TRUE(client.WaitForLog(folder, "CMyBrowserView::OnDocumentComplete,  " + frames, 10000))
        << folder.LogText();
    const std::string frame = frames.substr(0, frames.rfind('/')) + "/frame.htm";
    EXPECT_TRUE(client.WaitForLog(folder, "CMyBrowserView::BeforeNavigate2,  " + frame, 5000));

    std::optional<SAccessible> link;
    ASSERT_TRUE(WaitUntil(
        [&] {
            link = FindAccessible(client.Pid(), "link", "new window");
            return link && link->showing && link->width > 0;
        },
        10000, 100))
        << DumpTree(AccessibleTree(client.Pid()));
    ClickCentre(m_Xvfb.Display(), *link);
    EXPECT_TRUE(client.WaitForLog(folder, "CMyBrowserView::OnNewWindow2,  /lot.htm?blank", 10000))
        << folder.LogText();
}

TEST_F(GuiTest, CloseBoxAsksAndClosesAboutASecondAfterOk) {
    ProgramRun run({.voicePort = 1, .voicePassword = "pw"});
    ASSERT_TRUE(run.Start(m_Xvfb.Display(), {"-debug"}, "cancel,ok"));
    auto& folder = run.folder;
    auto& client = run.client;
    auto window = MainWindow(1);
    ASSERT_TRUE(window) << client.Output();
    const std::string question = "ZELTO_TEST_DIALOG MessageBox caption=Exit text=Are You Exit?";

    SendCloseRequest(m_Xvfb.Display(), *window);
    ASSERT_TRUE(client.WaitForOutput(question, 10000)) << client.Output();
    // Answered: gone from the tree. An OK ends the program within about 1.5 s.
    ASSERT_TRUE(WaitForNoDialog(client.Pid(), 10000));
    EXPECT_FALSE(client.WaitForExit(2500)) << "Cancel keeps the program running";

    SendCloseRequest(m_Xvfb.Display(), *window);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string out = client.Output();
            return out.find(question) != out.rfind(question);
        },
        10000))
        << client.Output();
    const auto answered = std::chrono::steady_clock::now();
    // The window goes as the close begins; the shutdown runs behind it.
    // Polled closely: the log is read right after the window is seen gone.
    ASSERT_TRUE(WaitUntil([&] { return !IsWindowViewable(m_Xvfb.Display(), *window); }, 10000, 5));
    EXPECT_EQ(folder.LogText().find("CMyBrowserView::OnDestroy,  End"), std::string::npos)
        << "the window stayed until the shutdown was over";
    auto code = client.WaitForExit(15000);
    ASSERT_TRUE(code) << client.Output();
    EXPECT_EQ(*code, 0) << client.Output();
    // The close waits for the one-second timer (the answer comes 0.3 s after the box shows).
    EXPECT_GE(std::chrono::steady_clock::now() - answered, std::chrono::milliseconds(600));
    EXPECT_TRUE(InOrder(
        folder.LogText(),
        {"CMyBrowserView::OnDestroy,  Start", "CMyBrowserView::OnDestroy,  等待语音模块退出",
         "CMyBrowserView::ProcessTSClient,  End", "CMyBrowserView::OnDestroy,  语音模块关闭",
         "CMyBrowserView::OnDestroy,  End"}));
}

TEST_F(GuiTest, ViewerOverTheClientLimitShowsTheBoxAndEnds) {
    auto site = MakeSite({.voicePort = 1, .voicePassword = "pw", .appCount = "1"});
    ClientFolder firstFolder(site->ConfigIni());
    ClientFolder secondFolder(site->ConfigIni());
    ClientFolder overrideFolder(site->ConfigIni());
    ASSERT_TRUE(firstFolder.Ready() && secondFolder.Ready() && overrideFolder.Ready());
    ClientProcess first;
    ASSERT_TRUE(first.Start(firstFolder, m_Xvfb.Display(), {}, ""));
    ASSERT_TRUE(MainWindow(1)) << first.Output();

    ClientProcess second;
    ASSERT_TRUE(second.Start(secondFolder, m_Xvfb.Display(), {}, "ok"));
    auto code = second.WaitForExit(kStartMs);
    ASSERT_TRUE(code) << second.Output();
    EXPECT_EQ(*code, 0);
    EXPECT_NE(second.Output().find(
                  "ZELTO_TEST_DIALOG MessageBox caption=Auction text=open client num >3!!!"),
              std::string::npos)
        << second.Output();

    // A server-override start is not counted against the limit.
    ClientProcess overriding;
    ASSERT_TRUE(
        overriding.Start(overrideFolder, m_Xvfb.Display(), {"-setserver127.0.0.1:9987"}, ""));
    EXPECT_TRUE(MainWindow(9987)) << overriding.Output();
    EXPECT_FALSE(overriding.WaitForExit(500));
}

// Run from a folder that a Chinese desktop names "下载 桌面" (UTF-8, with a blank).
TEST_F(GuiTest, FetchFailureShowsTheBoxThenTheLocalStartPage) {
    ProgramRun run({.voicePort = 1, .voicePassword = "pw", .documentStatus = 404}, "",
                   "gui/\xE4\xB8\x8B\xE8\xBD\xBD \xE6\xA1\x8C\xE9\x9D\xA2");
    ASSERT_TRUE(run.Start(m_Xvfb.Display(), {"-debug"}, "ok"));
    auto& [site, folder, client] = run;
    ASSERT_TRUE(
        client.WaitForOutput("ZELTO_TEST_DIALOG MessageBox caption=Auction "
                             "text=get server config file error, please check network!",
                             kStartMs))
        << client.Output();
    const std::string startPage = "file://" + std::string(ZELTO_BINARY_DIR) +
                                  "/tests/gui/%E4%B8%8B%E8%BD%BD%20%E6%A1%8C%E9%9D%A2/" +
                                  std::filesystem::path(folder.Path()).filename().string() +
                                  "/start.htm";
    EXPECT_TRUE(
        client.WaitForLog(folder, "CMyBrowserView::OnDocumentComplete,  " + startPage, kStartMs))
        << folder.LogText();
    // The page's Chinese text needs a CJK font.
    EXPECT_EQ(system("fc-list :lang=zh | grep -q ."), 0) << "no Chinese font installed";
    EXPECT_TRUE(WaitForShownDocument(client.Pid(), 10000));
    EXPECT_TRUE(Screenshot(m_Xvfb.Display(), ScreenshotPath("start-page")));
}

// The talk button asks for the password in the "Check" dialog: a wrong one is
// refused and the button springs back; the right one starts talking, checks
// the button and shows the server status window.
TEST_F(GuiTest, TalkButtonAsksForThePasswordAndShowsTheStatusWindow) {
    ProgramRun run({.voicePort = 1, .voicePassword = "pw"});
    ASSERT_TRUE(run.Start(m_Xvfb.Display(), {}, "text:wrong,ok,text:talk-secret,ok"));
    auto& [site, folder, client] = run;
    auto window = MainWindow(1);
    ASSERT_TRUE(window) << client.Output();
    ASSERT_TRUE(WaitForToolbar(client.Pid(), kStartMs));

    ASSERT_TRUE(ClickTalkButton(m_Xvfb.Display(), client.Pid()));
    ASSERT_TRUE(client.WaitForOutput("ZELTO_TEST_DIALOG CheckDlg caption=Check", 10000))
        << client.Output();
    ASSERT_TRUE(client.WaitForOutput("text=Check Error!", 10000)) << client.Output();
    EXPECT_TRUE(WaitForToggleButton(client.Pid(), 0, false, 5000));

    ASSERT_TRUE(ClickTalkButton(m_Xvfb.Display(), client.Pid()));
    ASSERT_TRUE(client.WaitForOutput("text=Start Talking!", 10000)) << client.Output();
    EXPECT_TRUE(WaitForToggleButton(client.Pid(), 0, true, 5000));
    EXPECT_TRUE(WaitForWindow(m_Xvfb.Display(), "Auction Server List", 5000));
    // One tick of the status timer (a second) fills the list.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return WindowText(client.Pid(), "Auction Server List")
                       .value_or("")
                       .find("num count：") != std::string::npos;
        },
        10000, 100));
    EXPECT_TRUE(Screenshot(m_Xvfb.Display(), ScreenshotPath("talking")));
}

TEST_F(GuiTest, RelayWithoutTalkingClientEndsWithoutAWindow) {
    ProgramRun run({.voicePort = 1, .voicePassword = "pw"});
    ASSERT_TRUE(run.Start(m_Xvfb.Display(), {"-tsclient000127.0.0.1:1"}, ""));
    auto& relay = run.client;
    bool windowSeen = false;
    auto code = WaitForExitUnseen(relay, kStartMs, windowSeen);
    ASSERT_TRUE(code) << relay.Output();
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(windowSeen) << "never shown";
}

// With "-menu", Ctrl+N is swallowed but the menu's "新建" opens a further view
// with its own start-up; the views are pages of one window.
TEST_F(GuiTest, MenuNewOpensAFurtherView) {
    ProgramRun run({.voicePort = 1, .voicePassword = "pw"});
    ASSERT_TRUE(run.Start(m_Xvfb.Display(), {"-menu", "-debug"}, ""));
    auto& [site, folder, client] = run;
    auto window = MainWindow(1);
    ASSERT_TRUE(window) << client.Output();
    ASSERT_TRUE(WaitForToolbar(client.Pid(), kStartMs));
    ASSERT_EQ(AccessiblesOfRole(client.Pid(), "page tab").size(), 1u);
    ASSERT_TRUE(WaitForShownDocument(client.Pid(), kStartMs));
    ASSERT_EQ(DocumentCount(client.Pid()), 1u);
    SendKey(m_Xvfb.Display(), *window, "n", true);
    EXPECT_TRUE(client.WaitForLog(folder, "禁止CTRL+ N，O，P快捷键", 5000));
    // F10 opens the menu "文件(&F)"; its first item "新建(&N)" is pressed there.
    SendKey(m_Xvfb.Display(), *window, "F10", false);
    ASSERT_TRUE(WaitForMenuOpen(client.Pid(), "文件(F)", 5000))
        << DumpTree(AccessibleTree(client.Pid()));
    Screenshot(m_Xvfb.Display(), ScreenshotPath("menu-open"));
    ASSERT_TRUE(PressAccessible(client.Pid(), "menu item", "新建(N)"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return AccessiblesOfRole(client.Pid(), "page tab").size() == 2 &&
                   DocumentCount(client.Pid()) == 2;
        },
        15000, 100))
        << DumpTree(AccessibleTree(client.Pid()));
    const std::string log = folder.LogText();
    const std::string start = "CMyBrowserView::OnInitialUpdate,  Start";
    EXPECT_NE(log.find(start), log.rfind(start)) << "the second view ran its start-up";
}

// The message pane shows the prompt of the menu item or toolbar button under
// the highlight, and "就绪" again once it leaves.
TEST_F(GuiTest, MenuItemsAndToolbarButtonsShowTheirPrompts) {
    ProgramRun run({.voicePort = 1, .voicePassword = "pw"});
    ASSERT_TRUE(run.Start(m_Xvfb.Display(), {"-menu"}, ""));
    auto& client = run.client;
    auto window = MainWindow(1);
    ASSERT_TRUE(window) << client.Output();
    const pid_t pid = client.Pid();
    ASSERT_TRUE(WaitForPaneText(pid, 0, "就绪", kStartMs));
    // The message pane as a screen reader reads it shows exactly this text.
    auto shows = [pid](const std::string& prompt) {
        return WaitUntil(
            [&] {
                const std::vector<std::string> panes = StatusPaneTexts(pid);
                return !panes.empty() && panes[0] == prompt;
            },
            5000, 50);
    };

    const std::vector<SAccessible> buttons = ToolbarButtons(pid);
    ASSERT_EQ(buttons.size(), 4u);
    const char* buttonPrompts[] = {"话筒声音控制", "播放声音控制", "", "退出"};
    for (size_t index = 0; index < buttons.size(); ++index) {
        const SAccessible& button = buttons[index];
        MovePointer(m_Xvfb.Display(), button.x + button.width / 2, button.y + button.height / 2);
        EXPECT_TRUE(shows(buttonPrompts[index])) << index;
        ASSERT_TRUE(MovePointerToPage(m_Xvfb.Display(), pid));
        EXPECT_TRUE(shows("就绪")) << index;
    }

    // F10 opens the first menu with no item highlighted, Right the next one at
    // its first item; the arrows walk every item.
    const std::vector<std::vector<const char*>> menus = {
        {"建立新文档", "打开一个现有文档", "保存活动文档", "关闭活动文档", "用新名称保存活动文档",
         "打印活动文档", "改变打印机及打印选项", "打开该文档", "退出应用程序；提示保存文档"},
        {"到前一个网页", "到后一个网页", "停止", "刷新", "回到主页", "搜索"},
        {"打开帮助页面", "显示程序信息，版本号和版权"}};
    const char* menuNames[] = {"文件(F)", "查看(V)", "帮助(H)"};
    SendKey(m_Xvfb.Display(), *window, "F10", false);
    for (size_t menu = 0; menu < menus.size(); ++menu) {
        if (menu > 0) SendKey(m_Xvfb.Display(), 0, "Right", false);
        ASSERT_TRUE(WaitForMenuOpen(pid, menuNames[menu], 5000)) << menuNames[menu];
        for (size_t item = 0; item < menus[menu].size(); ++item) {
            if (item > 0 || menu == 0) SendKey(m_Xvfb.Display(), 0, "Down", false);
            EXPECT_TRUE(shows(menus[menu][item])) << menus[menu][item];
        }
    }
    SendKey(m_Xvfb.Display(), 0, "Escape", false);
    SendKey(m_Xvfb.Display(), 0, "Escape", false);
    EXPECT_TRUE(shows("就绪"));
}

// The blocked-user marker as the text "1" ends the start at once with code 0
// and shows nothing; the same value stored as a number does not block.
TEST_F(GuiTest, BlockedUserMarkerStopsOnlyAsText) {
    auto site = MakeSite({.voicePort = 1, .voicePassword = "pw"});
    struct Case {
        const char* value;
        bool blocked;
    } cases[] = {{"\"1\"", true}, {"dword:00000001", false}};
    for (const Case& c : cases) {
        ClientFolder folder(site->ConfigIni());
        ASSERT_TRUE(folder.Ready());
        const std::string configHome = folder.Path() + "/config-home";
        std::filesystem::create_directories(configHome + "/zelto");
        std::ofstream(configHome + "/zelto/registry.reg")
            << "Windows Registry Editor Version "
               "5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Microsoft]\r\n"
            << "\"zelto\"=" << c.value << "\r\n";
        ClientProcess client;
        ASSERT_TRUE(client.Start(folder, m_Xvfb.Display(), {"-debug"}, "",
                                 {"XDG_CONFIG_HOME=" + configHome}));
        if (c.blocked) {
            bool windowSeen = false;
            auto code = WaitForExitUnseen(client, kStartMs, windowSeen);
            ASSERT_TRUE(code) << client.Output();
            EXPECT_EQ(*code, 0);
            EXPECT_FALSE(windowSeen) << "never shown";
            EXPECT_TRUE(client.WaitForLog(
                folder, "CMyBrowserView::OnInitialUpdate,  black user, exit", 1000));
        } else {
            EXPECT_TRUE(MainWindow(1)) << client.Output();
            EXPECT_FALSE(client.WaitForExit(500));
        }
    }
}

// Without the ping monitor nothing writes the voice pane, also once the
// client is on line; the default run above shows the text there.
TEST_F(GuiTest, NoPingLeavesTheVoicePaneEmpty) {
    MurmurServer murmur;
    ASSERT_TRUE(murmur.Start()) << murmur.Output();
    ProgramRun run({.voicePort = murmur.Port(), .voicePassword = murmur.Password()});
    ASSERT_TRUE(run.Start(m_Xvfb.Display(), {"-noping", "-debug"}, ""));
    auto& [site, folder, client] = run;
    ASSERT_TRUE(MainWindow(murmur.Port())) << client.Output();
    // The first supervision cycle has counted the client by then.
    ASSERT_TRUE(client.WaitForLog(folder, "There are 1 clients online", kStartMs + 6000));
    // The pane would follow within the frame's 200 ms timer; watched for ten of its ticks.
    EXPECT_FALSE(WaitUntil(
        [&] {
            const std::vector<std::string> panes = StatusPaneTexts(client.Pid());
            return panes.size() != 3u || !panes[2].empty();
        },
        2000, 100))
        << DumpTree(AccessibleTree(client.Pid()));
    EXPECT_EQ(folder.LogText().find("AfxBeginThread ProcessPing"), std::string::npos);
}
