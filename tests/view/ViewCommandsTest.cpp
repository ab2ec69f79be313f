#include <gtest/gtest.h>

#include "FakeTs3Client.h"
#include "RecordingViewHost.h"
#include "TestExeFolder.h"
#include "platform/CNamedMutex.h"
#include "platform/CProfileFile.h"
#include "view/CMyBrowserView.h"

using namespace config;
using namespace view;

// The view's commands, browser events and timers, on a view whose start-up
// has not run: the voice calls go to the fake voice library.
namespace {

using Kind = IViewHost::EBoxKind;

// Expected boxes are formatted by the recorder itself, so a change of its line format cannot break
// these comparisons.
std::string Box(const std::string& text, const std::string& caption, Kind kind) {
    return RecordingViewHost::BoxLine(text, caption, kind);
}

class ViewCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake library's records are reached through free functions and would carry over from
        // the preceding test, so they are cleared before each one.
        fake_ts3::Reset();
        m_View.m_Config.strIp = "127.0.0.1";
        m_View.m_Config.nPort = 9001;
        m_View.m_Config.strUrl = "http://127.0.0.1:1/login";
        m_View.m_Config.strVoiceAdmin = "talk";
    }
    // Reads the relay control file back from disk. The fallback "<missing>" differs from the value
    // the tests expect, so a key that was never written shows up clearly in the failure text.
    std::string Key(const std::string& key) const {
        return platform::CProfileFile::GetString(m_Folder.RelayControlFile(), "config", key,
                                                 "<missing>");
    }

    // The order of these members matters: the view is built with the host and is destroyed before
    // it, and the folder outlives both, so files can still be written during destruction.
    TestExeFolder m_Folder;
    RecordingViewHost m_Host;
    CMyBrowserView m_View{m_Host};
};

TEST_F(ViewCommandsTest, DocumentCompleteShowsTheAddressAndLogsTwoSeparators) {
    m_View.OnDocumentComplete("http://127.0.0.1/a.htm");
    EXPECT_EQ(m_Host.Calls(), std::vector<std::string>{"SetAddressText(http://127.0.0.1/a.htm)"});
    const auto lines = m_Folder.LogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].module, "CMyBrowserView::OnDocumentComplete");
    EXPECT_EQ(lines[0].message, "http://127.0.0.1/a.htm");
    // The separators carry the module name without the class prefix, unlike the address line, so a
    // search for either name finds only its own lines.
    EXPECT_EQ(lines[1].module, "OnDocumentComplete");
    EXPECT_EQ(lines[1].message, std::string(125, '-'));
    EXPECT_EQ(lines[2].module, "OnDocumentComplete");
    EXPECT_EQ(lines[2].message, std::string(125, '*'));
}

// A failed load is logged under its own address, never as a completed document.
TEST_F(ViewCommandsTest, NavigateErrorShowsTheAddressAndLogsTheFailure) {
    m_View.OnNavigateError("http://127.0.0.1:1/login.htm", "Could not connect");
    EXPECT_EQ(m_Host.Calls(),
              std::vector<std::string>{"SetAddressText(http://127.0.0.1:1/login.htm)"});
    const auto lines = m_Folder.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].module, "CMyBrowserView::OnNavigateError");
    EXPECT_EQ(lines[0].message, "http://127.0.0.1:1/login.htm  Could not connect");
}

// An absent address is treated differently by the two handlers: BeforeNavigate2 still logs an
// empty line, while OnNewWindow2 logs nothing. Neither of them touches the host.
TEST_F(ViewCommandsTest, NavigationEventsLog) {
    m_View.BeforeNavigate2(std::string("http://h/x"));
    m_View.BeforeNavigate2(std::nullopt);
    m_View.OnNewWindow2(std::nullopt);
    m_View.OnNewWindow2(std::string("http://h/new"));
    EXPECT_EQ(m_Folder.Messages("CMyBrowserView::BeforeNavigate2"),
              (std::vector<std::string>{"http://h/x", ""}));
    EXPECT_EQ(m_Folder.Messages("CMyBrowserView::OnNewWindow2"),
              std::vector<std::string>{"http://h/new"});
    EXPECT_TRUE(m_Host.Calls().empty());
}

TEST_F(ViewCommandsTest, ClipboardKeysAreConsumedOnlyWithCtrl) {
    struct Case {
        unsigned key;
        bool ctrl;
        bool consumed;
        int command;
    };
    // A key counts as consumed only if it leads to an edit command: Ctrl+C gives
    // ExecEditCommand(12), whereas Ctrl+B and a plain A return false and must leave the host's
    // list empty.
    const Case cases[] = {{'A', true, true, 17}, {'C', true, true, 12}, {'V', true, true, 13},
                          {'X', true, true, 11}, {'B', true, false, 0}, {'A', false, false, 0}};
    for (const Case& c : cases) {
        m_Host.ClearCalls();
        EXPECT_EQ(m_View.PreTranslateKeyDown(c.key, c.ctrl), c.consumed)
            << static_cast<char>(c.key);
        const std::vector<std::string> expected =
            c.consumed
                ? std::vector<std::string>{"ExecEditCommand(" + std::to_string(c.command) + ")"}
                : std::vector<std::string>{};
        EXPECT_EQ(m_Host.Calls(), expected) << static_cast<char>(c.key);
    }
}

TEST_F(ViewCommandsTest, BrowserCommandsAndEmptyHandlers) {
    using B = IViewHost::EBrowserCommand;
    const std::pair<int, B> browser[] = {
        {32772, B::GoBack}, {32771, B::GoForward}, {32775, B::GoHome}, {32783, B::GoSearch},
        {32773, B::Stop},   {32774, B::Refresh},   {57607, B::Print}};
    for (const auto& [id, command] : browser) {
        m_Host.ClearCalls();
        EXPECT_TRUE(m_View.OnCommand(id)) << id;
        EXPECT_EQ(m_Host.Calls(),
                  std::vector<std::string>{"RunBrowserCommand(" +
                                           std::to_string(static_cast<int>(command)) + ")"});
    }
    // Two ids are accepted without any effect on the host. The last one is refused, and the false
    // result is what tells the caller that the view did not handle it.
    m_Host.ClearCalls();
    EXPECT_TRUE(m_View.OnCommand(32787));
    EXPECT_TRUE(m_View.OnCommand(32796));
    EXPECT_FALSE(m_View.OnCommand(57664));
    EXPECT_TRUE(m_Host.Calls().empty());
}

TEST_F(ViewCommandsTest, LoginPageAsksAndNavigatesOnlyOnOk) {
    const std::string question = Box(
        "确认要显示登录页面吗？如果选“确定”当前的拍品信息将会消失。选择“取消”继续留在当前页面。",
        "登录页面", Kind::OkCancelExclamationDefCancel);
    // The answers are used up in order: the first command gets Cancel, the second OK. The list is
    // not cleared in between, so the final comparison holds both questions and shows that the one
    // navigation follows the second.
    m_Host.AnswerBoxes({IViewHost::IDCANCEL, IViewHost::IDOK});
    m_View.OnCommand(32789);
    EXPECT_EQ(m_Host.Calls(), std::vector<std::string>{question});
    m_View.OnCommand(32789);
    EXPECT_EQ(m_Host.Calls(),
              (std::vector<std::string>{question, question, "Navigate(http://127.0.0.1:1/login)"}));
}

TEST_F(ViewCommandsTest, ExitAsksThenArmsTheCloseTimerAndTheTickPostsTheClose) {
    m_Host.AnswerBoxes({IViewHost::IDCANCEL, IViewHost::IDOK});
    const std::string question = Box("Are You Exit?", "Exit", Kind::OkCancel);
    m_View.OnCommand(32788);
    EXPECT_EQ(m_Host.Calls(), std::vector<std::string>{question});
    // The menu id and the direct call take the same path. Confirming only arms timer 101 and
    // leaves the close mode at 1; the tick moves it to 2, posts the close and then stops the
    // timer.
    m_View.OnExitCommand();
    EXPECT_EQ(m_Host.Calls(), (std::vector<std::string>{question, question, "SetTimer(101,1000)"}));
    EXPECT_EQ(m_View.m_nCloseMode, 1);

    m_Host.ClearCalls();
    m_View.OnTimer(101);
    EXPECT_EQ(m_View.m_nCloseMode, 2);
    EXPECT_EQ(m_Host.Calls(),
              (std::vector<std::string>{"PostCloseToMainWindow", "KillTimer(101)"}));
    // The frame's close handling runs the command once more: no question now.
    m_Host.ClearCalls();
    m_View.OnExitCommand();
    EXPECT_EQ(m_Host.Calls(), std::vector<std::string>{"SetTimer(101,1000)"});
}

TEST_F(ViewCommandsTest, ExitWhileTalkingStopsTheRelaysEvenWhenCancelled) {
    m_View.m_bTalking = true;
    m_Host.AnswerBoxes({IViewHost::IDCANCEL});
    m_View.OnExitCommand();
    // All eight slots, "-tsclient000" to "-tsclient007", are set to "1" although the question is
    // answered with Cancel. The viewer itself goes on: talking stays true and no close timer is
    // armed.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Key("-tsclient00" + std::to_string(i)), "1");
    EXPECT_TRUE(m_View.m_bTalking);
    EXPECT_TRUE(m_Host.CallsStartingWith("SetTimer").empty());
}

TEST_F(ViewCommandsTest, TalkToggleShowsTheButtonStateAfterEachPress) {
    m_Host.m_strPassword = "wrong";
    m_View.OnCommand(32794);
    // A refused password also ends with an explicit button update, so the toolbar shows the real
    // state after a press that changed nothing. The named mutex follows that state: absent here,
    // present while talking, gone after the stop.
    EXPECT_EQ(m_Host.Calls(),
              (std::vector<std::string>{"AskPassword", Box("Check Error!", "Auction", Kind::Ok),
                                        "SetToolbarButtonChecked(0,0)"}));
    EXPECT_FALSE(platform::CNamedMutex::Exists("zelto_tsclient_jp"));

    m_Host.ClearCalls();
    m_Host.m_strPassword = "talk";
    m_View.OnTalkToggle();
    EXPECT_EQ(m_Host.Calls(),
              (std::vector<std::string>{"AskPassword", Box("Start Talking!", "Auction", Kind::Ok),
                                        "ShowStatusWindow(1)", "SetToolbarButtonChecked(0,1)"}));
    EXPECT_TRUE(platform::CNamedMutex::Exists("zelto_tsclient_jp"));

    m_Host.ClearCalls();
    // Stopping asks for no password; the first host call is already the box.
    m_View.OnTalkToggle();
    EXPECT_EQ(m_Host.Calls(),
              (std::vector<std::string>{Box("Stop Talking!", "Auction", Kind::Ok),
                                        "ShowStatusWindow(0)", "SetToolbarButtonChecked(0,0)"}));
    EXPECT_FALSE(m_View.m_bTalking);
    EXPECT_FALSE(platform::CNamedMutex::Exists("zelto_tsclient_jp"));
}

TEST_F(ViewCommandsTest, PlaybackToggleAndSoundTest) {
    // The first press switches playback off, so a new view starts with it on. Variable 7 gets the
    // opposite value: 1 for off, 0 for on. The leading 0 in these calls is the connection handle
    // of a view that has not connected.
    m_View.OnCommand(32790);
    EXPECT_FALSE(m_View.m_bPlayback);
    m_View.OnCommand(32790);
    EXPECT_TRUE(m_View.m_bPlayback);
    m_View.OnCommand(32795);
    EXPECT_EQ(fake_ts3::CallsNamed("setClientSelfVariableAsInt"),
              (std::vector<std::string>{"setClientSelfVariableAsInt(0,7,1)",
                                        "setClientSelfVariableAsInt(0,7,0)"}));
    EXPECT_EQ(fake_ts3::CallsNamed("playWaveFile"),
              std::vector<std::string>{"playWaveFile(0,\"" + m_Folder.Path() + "music/ok.wav\")"});
}

TEST_F(ViewCommandsTest, StatusTimerSetsTheTextAndShowsTheWindowWhileTalking) {
    // The entry repeats the address and port that SetUp gave the view. The view's count of 12 then
    // appears twice, once in the server's row and once as the sum over this single server.
    ServerEntry& own = m_View.m_Config.aServers[0];
    own.strIp = "127.0.0.1";
    own.nPort = 9001;
    m_View.m_Config.nServerCount = 1;
    m_View.m_nVoiceState = 0;
    m_View.m_nUserCount = 12;
    const std::string text =
        "SetStatusText(ID(cur):0,server：127.0.0.1:9001,status：online   ,num：12\r\nnum "
        "count：12\r\n)";
    m_View.OnTimer(103);
    EXPECT_EQ(m_Host.Calls(), std::vector<std::string>{text});
    m_Host.ClearCalls();
    m_View.m_bTalking = true;
    // The same tick now also shows the window; the text is set first. An id the view does not use,
    // such as 7, causes no host call.
    m_View.OnTimer(103);
    EXPECT_EQ(m_Host.Calls(), (std::vector<std::string>{text, "ShowStatusWindow(1)"}));
    m_Host.ClearCalls();
    m_View.OnTimer(7);
    EXPECT_TRUE(m_Host.Calls().empty());
}

// A withheld token is told at once; a refusal by the server only while
// talking, as bidders are refused everywhere.
TEST_F(ViewCommandsTest, VoiceNoticeTellsWhyTheVoiceIsNotHeard) {
    const std::string notListed =
        "语音服务器的证书不在 config.ini 的 ServerCertificates 中，没有发送 SpeakerToken，"
        "您的声音不会转播";
    const std::string refused =
        "语音服务器拒绝转播您的声音（config.ini 的 SpeakerToken 缺失或不对）";
    const struct {
        int nRefusal;
        bool bTalking;
        std::string strNotice;
    } kCases[] = {
        {SPEECH_ALLOWED, true, ""},
        {SPEECH_REFUSED, false, ""},
        {SPEECH_REFUSED, true, refused},
        {SPEECH_TOKEN_WITHHELD, false, notListed},
        {SPEECH_TOKEN_WITHHELD, true, notListed},
    };
    for (const auto& c : kCases) {
        fake_ts3::SetSpeechRefusal(c.nRefusal);
        m_View.m_bTalking = c.bTalking;
        EXPECT_EQ(m_View.VoiceNotice(), c.strNotice) << c.nRefusal << "," << c.bTalking;
    }
    m_View.m_bTalking = false;
}

TEST_F(ViewCommandsTest, CountsVisibleClientWindowsByTitleAndVersion) {
    // A window counts if it is visible, its title begins with the client's name, and "version"
    // occurs in the title or the class. Rows one and four pass, giving 2, and only those two are
    // logged as title:[class].
    m_Host.m_Windows = {
        {true, "Dadadaz Idoroz Iroved - [ version：3.0  -  h : 1]", "Zelto"},
        {false, "Dadadaz Idoroz Iroved - [ version：3.0  -  h : 2]", "Zelto"},  // hidden relay
        {true, "Dadadaz Idoroz Iroved", "Zelto"},                               // no "version"
        {true, "Dadadaz Idoroz Iroved", "version"},                     // found in the class
        {true, "An editor - Dadadaz Idoroz Iroved version", "Editor"},  // title not at the start
    };
    EXPECT_EQ(m_View.CountClientWindows(), 2);
    EXPECT_EQ(m_Folder.Messages("EnumWindowsProc"),
              (std::vector<std::string>{"Dadadaz Idoroz Iroved - [ version：3.0  -  h : 1]:[Zelto]",
                                        "Dadadaz Idoroz Iroved:[version]"}));
}

TEST(ViewHostPortSplit, SplitsAtTheFirstColonAndReadsThePortAsAtoi) {
    struct Case {
        const char* text;
        const char* host;
        int port;
    };
    // Without a colon the whole text is read as the port and the host stays empty. Otherwise
    // everything after the first colon goes to the number reader, which stops at the first
    // non-digit: "a:b:3" leaves "b:3" and yields 0, while "12x" yields 12.
    const Case cases[] = {{"127.0.0.1:9987", "127.0.0.1", 9987},
                          {"9987abc", "", 9987},
                          {"a:b:3", "a", 0},
                          {"h:12x", "h", 12},
                          {"", "", 0},
                          {"host:", "host", 0},
                          {"[::1]:5", "[", 0}};
    for (const Case& c : cases) {
        // Both outputs start with values no row expects, so a row also fails when the function
        // leaves one of them unwritten.
        std::string host = "unchanged";
        int port = -1;
        CMyBrowserView::SplitHostPort(c.text, host, port);
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

}  // namespace
