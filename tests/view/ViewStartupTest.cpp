#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "FakeTs3Client.h"
#include "LoopbackHttpServer.h"
#include "RecordingViewHost.h"
#include "TestExeFolder.h"
#include "WaitUntil.h"
#include "tools/protect/CFieldProtector.h"
#include "tools/protect/CProtectKey.h"
#include "view/CMyBrowserView.h"

using namespace view;

// The view's start-up sequence against a loopback auction site that serves the
// server document with protected fields, a recording window host and the fake
// voice library. Each started view is destroyed again, which waits for the
// supervision's running cycle (5 s with the document's timing).
namespace {

using Kind = IViewHost::EBoxKind;

std::string Box(const std::string& text, const std::string& caption, Kind kind) {
    return RecordingViewHost::BoxLine(text, caption, kind);
}

const char* const kStart = "CMyBrowserView::OnInitialUpdate";

class ViewStartupTest : public ::testing::Test {
protected:
    // One key pair serves a whole suite, since generating it is slow. Each derived suite runs this
    // again and replaces the key; that works because SetUp writes the current key's settings for
    // every test.
    static void SetUpTestSuite() {
        std::string pem, error;
        ASSERT_TRUE(CProtectKey::Generate(s_key, pem, error)) << error;
    }

    void SetUp() override {
        fake_ts3::Reset();
        // Points the per-user configuration at the temporary folder, the place where WriteRegistry
        // puts its file, so the marker of the real user is neither read nor changed. The variable
        // is process-wide, so every test sets it anew.
        setenv("XDG_CONFIG_HOME", (m_Folder.Path() + "home").c_str(), 1);
        std::ofstream(m_Folder.Path() + "config.ini")
            << "[config]\nConfigURL=" << m_Site.Url("/auction2.json") << "\n"
            << s_key.SettingsLines();
    }

    // Uses EXPECT rather than ASSERT because a fatal assertion can only return from a void
    // function. A failure is reported and an unusable field is returned.
    static std::string Protect(const std::string& clear) {
        std::string field, error;
        EXPECT_TRUE(CFieldProtector(s_key).Protect(clear, field, error)) << error;
        return field;
    }
    std::string LoginUrl() const { return m_Site.Url("/login.htm"); }
    // Only the password and the voice admin are protected; the other fields are clear text,
    // numbers included, which are sent as quoted strings. An empty loginUrl selects the site's own
    // page. The server list has one entry, equal to the main server.
    std::string Document(int appCount, const std::string& loginUrl = "") const {
        return "{\"ip\":\"127.0.0.1\",\"port\":\"9987\",\"type\":\"0\",\"pwd\":\"" +
               Protect("voice-pw") + "\",\"url\":\"" + (loginUrl.empty() ? LoginUrl() : loginUrl) +
               "\",\"voiceadmin\":\"" + Protect("拍卖师") + "\",\"appcount\":\"" +
               std::to_string(appCount) +
               "\",\"iplist\":[{\"ip\":\"127.0.0.1\",\"port\":\"9987\",\"type\":\"0\"}]}";
    }
    // Nothing is sent here. The site's handler reads both values when a request arrives, so this
    // call has to come before StartView.
    void Serve(const std::string& document, int status = 200) {
        m_strDocument = document;
        m_nStatus = status;
    }
    void AddVisibleClient() {
        m_Host.m_Windows.push_back(
            {true, "Dadadaz Idoroz Iroved - [ version：3.0  -  10.0.0.9 : 1]", "Zelto"});
    }
    // The value goes in exactly as given, so the caller chooses its type: quotes make it text,
    // "dword:" a number. Every call replaces the whole file.
    void WriteRegistry(const std::string& value) {
        std::filesystem::create_directories(m_Folder.Path() + "home/zelto");
        std::ofstream(m_Folder.Path() + "home/zelto/registry.reg")
            << "Windows Registry Editor Version "
               "5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Microsoft]\r\n\"zelto\"="
            << value << "\r\n";
    }
    // Start-up with its standard output (the RSA step's lines) kept quiet.
    void StartView() {
        testing::internal::CaptureStdout();
        try {
            m_View.OnInitialUpdate();
        } catch (...) {
            // The capture must end on this path as well: googletest allows one stdout capture at a
            // time, and a ProcessExited passing through would otherwise leave it open for the next
            // test.
            testing::internal::GetCapturedStdout();
            throw;
        }
        testing::internal::GetCapturedStdout();
    }

    static CProtectKey s_key;
    // The start of the program folder's name (a file name, UTF-8).
    static std::string s_folderPrefix;
    // The members are built in this order: the folder takes the static prefix, the site's handler
    // uses the document and status declared before it, and the view gets the finished host.
    // Destruction runs in reverse, so nothing is used after it is gone.
    TestExeFolder m_Folder{s_folderPrefix};
    std::string m_strDocument;
    int m_nStatus = 200;
    LoopbackHttpServer m_Site{[this](const std::string&) {
        return LoopbackHttpServer::Response(m_nStatus, m_strDocument);
    }};
    RecordingViewHost m_Host;
    CMyBrowserView m_View{m_Host};
};
CProtectKey ViewStartupTest::s_key;
std::string ViewStartupTest::s_folderPrefix = "zelto-voice-";

// A program folder as a desktop in Chinese names it: "下载 桌面" in UTF-8, with blanks.
class ChineseProgramFolderTest : public ViewStartupTest {
protected:
    static constexpr const char* kNameUtf8 =
        "zelto \xE4\xB8\x8B\xE8\xBD\xBD \xE6\xA1\x8C\xE9\x9D\xA2-";
    // This hides the base function, so the key has to be generated by an explicit call. The prefix
    // must change here, before any fixture is built, because the folder is created in a member
    // initializer; the teardown restores it for other suites.
    static void SetUpTestSuite() {
        ViewStartupTest::SetUpTestSuite();
        s_folderPrefix = kNameUtf8;
    }
    static void TearDownTestSuite() { s_folderPrefix = "zelto-voice-"; }

    // The folder's path as <parent>/<prefix><random tail>/.
    std::string Parent() const {
        return m_Folder.Path().substr(0, m_Folder.Path().find(kNameUtf8));
    }
    // The path ends with six random characters and a slash: for ".../name-abc123/" the cut starts
    // seven from the end and yields "abc123".
    std::string Tail() const {
        const std::string& path = m_Folder.Path();
        return path.substr(path.size() - 7, 6);
    }
};

TEST_F(ViewStartupTest, NormalStartOpensTheLoginPageConnectsAndSetsTheCaption) {
    Serve(Document(3));
    StartView();
    EXPECT_EQ(m_Host.Calls(),
              (std::vector<std::string>{"Navigate(" + LoginUrl() + ")", "EnumTopLevelWindows",
                                        "SetTimer(103,1000)",
                                        "SetChildCaption( version：3.0  -  127.0.0.1 : 9987)"}));
    const std::string caption = m_Host.CallsStartingWith("SetChildCaption").at(0);
    // Spells the full-width colon as its UTF-8 bytes, independent of how the literal above is
    // stored. The literal is split after \x9A because a hex escape takes in every following hex
    // digit and would swallow the 3.
    EXPECT_NE(caption.find("version\xEF\xBC\x9A"
                           "3.0  -  127.0.0.1 : 9987"),
              std::string::npos);
    EXPECT_EQ(m_Folder.Messages(kStart),
              (std::vector<std::string>{"Start", "server config file download ok", "go loginurl",
                                        "Start Init Server",
                                        "start AfxBeginThread tsclient and usercmd."}));
    EXPECT_EQ(m_View.m_Config.strVoiceAdmin, "拍卖师");
    // The password arrives here decrypted, which shows that the key settings in config.ini fit the
    // protected field of the document.
    EXPECT_EQ(
        fake_ts3::CallsNamed("startConnection").at(0),
        "startConnection(1,\"identity\",\"127.0.0.1\",9987,\"client\",null,\"\",\"voice-pw\")");
    EXPECT_EQ(fake_ts3::CallsNamed("setClientSelfVariableAsInt"),
              std::vector<std::string>{"setClientSelfVariableAsInt(1,10,1)"});
    // Thread state 1 means the supervision is running; it is 3 once it has ended, as checked after
    // OnDestroy.
    EXPECT_EQ(m_View.m_nThreadState, 1);
    EXPECT_EQ(m_View.m_nCloseMode, 1);
    EXPECT_TRUE(m_View.m_bPlayback);

    m_View.OnDestroy();
    EXPECT_EQ(m_View.m_nThreadState, 3);
    EXPECT_EQ(m_Folder.Messages("CMyBrowserView::OnDestroy"),
              (std::vector<std::string>{"Start", "等待语音模块退出", "语音模块关闭", "End"}));
    // The supervision ends before the voice connection is stopped.
    const auto lines = m_Folder.LogLines();
    // Gives the index of the first matching line, or the number of lines if there is none. A
    // missing "End" would therefore fail the comparison below, and the right-hand line is already
    // proven present by the list above.
    const auto at = [&](const std::string& module, const std::string& message) {
        return std::find_if(
                   lines.begin(), lines.end(),
                   [&](const auto& l) { return l.module == module && l.message == message; }) -
               lines.begin();
    };
    EXPECT_LT(at("CMyBrowserView::ProcessTSClient", "End"),
              at("CMyBrowserView::OnDestroy", "语音模块关闭"));
    EXPECT_EQ(fake_ts3::CallsNamed("stopConnection"),
              std::vector<std::string>{"stopConnection(1,\"leaving\")"});
}

// A speaker token in a settings file that others may read is not presented;
// the log and the message pane name the file and its mode, not the token.
TEST_F(ViewStartupTest, TokenInAFileOthersMayReadIsNotUsedAndTheWhyIsShown) {
    const std::string settings = m_Folder.Path() + "config.ini";
    std::ofstream(settings, std::ios::app) << "SpeakerToken=open-token-93c1\n";
    ASSERT_EQ(chmod(settings.c_str(), 0644), 0);
    Serve(Document(3));
    StartView();
    EXPECT_TRUE(fake_ts3::CallsNamed("setAccessToken").empty());
    const std::vector<std::string> messages = m_Folder.Messages(kStart);
    EXPECT_NE(
        std::find(messages.begin(), messages.end(),
                  "Permissions 0644 for '" + settings + "' are too open: SpeakerToken not used"),
        messages.end());
    EXPECT_EQ(m_View.VoiceNotice(), "SpeakerToken 未使用：'" + settings +
                                        "' 的权限 0644 过于开放，其他用户也能读取（应为 0600）");
    m_View.OnDestroy();
    for (const auto& entry : std::filesystem::directory_iterator(m_Folder.Path() + "log"))
        EXPECT_EQ(TestExeFolder::ReadFile(entry.path().string()).find("open-token-93c1"),
                  std::string::npos);
}

TEST_F(ViewStartupTest, FailedFetchShowsTheBoxThenTheLocalStartPage) {
    Serve("no document here", 404);
    StartView();
    const std::string startPage = "file://" + m_Folder.Path() + "start.htm";
    const auto calls = m_Host.Calls();
    // Only the first two calls are compared, the box and then the page; the size check protects
    // the indexing. Start-up goes on to the voice part after a failed fetch, as the log shows.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0],
              Box("get server config file error, please check network!", "Auction", Kind::Ok));
    EXPECT_EQ(calls[1], "Navigate(" + startPage + ")");
    EXPECT_EQ(m_Folder.Messages(kStart),
              (std::vector<std::string>{
                  "Start", "get server config file error, please check network!", m_Folder.Path(),
                  startPage, "Start Init Server", "start AfxBeginThread tsclient and usercmd."}));
    m_View.OnDestroy();
}

// A document's login page is shown only as a web page: one that names a local
// file or a script shows the start page, also for the login page command.
TEST_F(ViewStartupTest, LoginUrlThatIsNoWebPageShowsTheStartPage) {
    Serve(Document(3, "javascript:alert(document.cookie)"));
    StartView();
    const std::string startPage = "file://" + m_Folder.Path() + "start.htm";
    EXPECT_EQ(m_Host.CallsStartingWith("Navigate"),
              std::vector<std::string>{"Navigate(" + startPage + ")"});
    EXPECT_EQ(m_Folder.Messages("CAddressPolicy"),
              std::vector<std::string>{
                  "login url refused, start page instead: javascript:alert(document.cookie)"});
    m_Host.ClearCalls();
    // The refused address must not come back through the command. Filtering by "Navigate" leaves
    // the question box out of the comparison.
    m_View.OnLoginPage();
    EXPECT_EQ(m_Host.CallsStartingWith("Navigate"),
              std::vector<std::string>{"Navigate(" + startPage + ")"});
    m_View.OnDestroy();
}

TEST_F(ViewStartupTest, TooManyVisibleClientsEndsTheViewerWithCodeZero) {
    Serve(Document(1));
    AddVisibleClient();
    EXPECT_THROW(StartView(), ProcessExited);
    const auto calls = m_Host.Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2],
              Box("open client num >3!!!", "Auction", Kind::OkExclamation));
    EXPECT_EQ(calls.back(), "ExitProcess(0)");
    EXPECT_EQ(m_Folder.Messages(kStart).back(), "open client num >3!!!");
    // The empty list proves that the limit is checked before the voice library is touched.
    EXPECT_TRUE(fake_ts3::Calls().empty());
}

// The limit counts the visible clients already running against "appcount";
// a failed fetch leaves the limit at one.
struct LimitCase {
    const char* name;
    int appCount;  // -1: the document cannot be fetched
    int others;    // visible clients already running
    bool ends;
};
// Lets googletest print a row by its name; without it a failure would show the raw bytes of the
// struct.
void PrintTo(const LimitCase& row, std::ostream* out) { *out << row.name; }

class ClientLimitTest : public ViewStartupTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ClientLimitTest, EndsTheViewerAtTheLimit) {
    const LimitCase& row = GetParam();
    if (row.appCount < 0) {
        Serve("no document here", 404);
    } else {
        Serve(Document(row.appCount));
    }
    for (int other = 0; other < row.others; ++other) AddVisibleClient();
    // A hidden window is added to every row and must not count. With two visible clients and a
    // limit of three, or none and a limit of one, counting it would end the viewer wrongly.
    m_Host.m_Windows.push_back(
        {false, "Dadadaz Idoroz Iroved - [ version：3.0  -  10.0.0.8 : 1]", "Zelto"});
    if (row.ends) {
        EXPECT_THROW(StartView(), ProcessExited);
        EXPECT_EQ(m_Host.Calls().back(), "ExitProcess(0)");
        return;
    }
    StartView();
    EXPECT_TRUE(m_Host.CallsStartingWith("ExitProcess").empty());
    EXPECT_EQ(m_View.m_nThreadState, 1);
    m_View.OnDestroy();
}

// The viewer ends when the others reach the limit: 3 of 3 ends, 2 of 3 runs, and a limit of 0 ends
// even with no others. After a failed fetch the limit is 1, so a single other client is enough.
const LimitCase kLimits[] = {
    {"AppCountZeroEndsAlone", 0, 0, true},    {"ThreeWithTwoOthersRuns", 3, 2, false},
    {"ThreeWithThreeOthersEnds", 3, 3, true}, {"FailedFetchWithOneOtherEnds", -1, 1, true},
    {"FailedFetchAloneRuns", -1, 0, false},
};
// The row names become part of the test names, so they must be unique and consist of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, ClientLimitTest, ::testing::ValuesIn(kLimits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewStartupTest, ServerOverrideSkipsTheLimitAndShowsTheStartPage) {
    Serve(Document(1));
    AddVisibleClient();
    // The address follows the switch without a blank. One visible client against a limit of 1
    // would normally end the viewer, so a start that succeeds shows the limit was skipped. The
    // document's password is still used, with port 4444.
    std::strcpy(g_szSetServer, "-setserver127.0.0.1:4444");
    StartView();
    const std::string startPage = "file://" + m_Folder.Path() + "start.htm";
    EXPECT_EQ(
        m_Host.CallsStartingWith("Navigate"),
        (std::vector<std::string>{"Navigate(" + LoginUrl() + ")", "Navigate(" + startPage + ")"}));
    EXPECT_EQ(m_View.m_Config.strUrl, startPage);
    EXPECT_EQ(m_Host.CallsStartingWith("SetChildCaption").at(0),
              "SetChildCaption( version：3.0  -  127.0.0.1 : 4444)");
    EXPECT_EQ(
        fake_ts3::CallsNamed("startConnection").at(0),
        "startConnection(1,\"identity\",\"127.0.0.1\",4444,\"client\",null,\"\",\"voice-pw\")");
    m_View.OnDestroy();
}

TEST_F(ViewStartupTest, RelayOpensTheMicrophoneMutesAndLeavesWhenItsKeyIsMissing) {
    Serve(Document(1));
    AddVisibleClient();  // relays are not counted against the limit
    std::strcpy(g_szTsClient, "-tsclient002127.0.0.1:9999");
    StartView();
    EXPECT_TRUE(m_Host.CallsStartingWith("EnumTopLevelWindows").empty());
    EXPECT_EQ(m_View.m_Config.strIp, "127.0.0.1");
    EXPECT_EQ(m_View.m_Config.nPort, 9999);
    EXPECT_EQ(fake_ts3::CallsNamed("setClientSelfVariableAsInt"),
              (std::vector<std::string>{"setClientSelfVariableAsInt(1,10,1)",
                                        "setClientSelfVariableAsInt(1,10,0)",
                                        "setClientSelfVariableAsInt(1,7,1)"}));
    EXPECT_EQ(fake_ts3::CallsNamed("setPreProcessorConfigValue").size(), 2u);

    // No slot key in the relay control file: the monitor runs the exit
    // command on its own thread, which hands the close timer to the UI thread.
    ASSERT_TRUE(WaitUntil([&] { return m_Host.PostedCount() == 1; }, 5000));
    // These checks have to come before RunPosted: they show that the monitor thread asked nothing
    // and armed no timer itself. Running the posted work here makes the test thread play the UI
    // thread.
    EXPECT_EQ(m_View.m_nCloseMode, 0);
    EXPECT_TRUE(m_Host.CallsStartingWith("MessageBox").empty());
    EXPECT_TRUE(m_Host.CallsStartingWith("SetTimer(101").empty());
    m_Host.RunPosted();
    EXPECT_EQ(m_Host.CallsStartingWith("SetTimer(101"),
              std::vector<std::string>{"SetTimer(101,1000)"});
    m_View.OnTimer(101);
    EXPECT_EQ(m_View.m_nCloseMode, 2);
    EXPECT_EQ(m_Host.CallsStartingWith("PostCloseToMainWindow").size(), 1u);
    m_View.OnDestroy();
    // The monitor's log is read after OnDestroy, when its closing "End" line has been written.
    const auto monitor = m_Folder.Messages("CMyBrowserView::ProcessTsHide");
    ASSERT_GE(monitor.size(), 3u);
    EXPECT_EQ(monitor[1], "OnTalking,127.0.0.1,9999,1,0");
    EXPECT_EQ(monitor.back(), "End");
}

// The supervision may end on its own (an exception) before the window goes:
// the destruction must then not wait for a state that will never come again.
TEST_F(ViewStartupTest, DestroyAfterTheSupervisionEndedOnItsOwnDoesNotHang) {
    Serve(Document(3));
    // Must be set before start-up, because the supervision thread makes this call. State 3 is
    // awaited first, so that OnDestroy really meets a finished thread; the connection must still
    // be stopped exactly once.
    fake_ts3::ThrowFrom("getServerVariableAsInt");
    StartView();
    ASSERT_TRUE(WaitUntil([&] { return m_View.m_nThreadState == 3; }, 10000));
    m_View.OnDestroy();
    EXPECT_EQ(m_Folder.Messages("CMyBrowserView::OnDestroy").back(), "End");
    EXPECT_EQ(fake_ts3::CallsNamed("stopConnection").size(), 1u);
}

// A speaker token without the servers' certificates goes to no server: the
// log and the message pane say which setting is missing, whether or not the
// auctioneer talks yet.
TEST_F(ViewStartupTest, SpeakerTokenWithoutServerCertificatesIsTold) {
    const std::string told =
        "SpeakerToken 只发给证书已登记的语音服务器：请在 config.ini 的 ServerCertificates "
        "中填写语音服务器证书的指纹，否则您的声音不会转播";
    const std::string settings = m_Folder.Path() + "config.ini";
    std::ofstream(settings, std::ios::app) << "SpeakerToken=house-4c2e\n";
    ASSERT_EQ(chmod(settings.c_str(), 0600), 0);
    Serve(Document(3));
    fake_ts3::SetSpeechRefusal(SPEECH_TOKEN_WITHHELD);
    StartView();
    EXPECT_EQ(fake_ts3::CallsNamed("setServerCertificates"),
              std::vector<std::string>{"setServerCertificates(1,\"\")"});
    EXPECT_EQ(fake_ts3::CallsNamed("setAccessToken"),
              std::vector<std::string>{"setAccessToken(1,\"house-4c2e\")"});
    const std::vector<std::string> logged = m_Folder.Messages(kStart);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), told), 1);
    EXPECT_EQ(m_View.VoiceNotice(), told);
    m_View.OnDestroy();
}

TEST_F(ViewStartupTest, BlockedUserMarkerAsTextEndsAtOnce) {
    Serve(Document(3));
    WriteRegistry("\"1\"");
    EXPECT_THROW(StartView(), ProcessExited);
    EXPECT_EQ(m_Host.Calls(), std::vector<std::string>{"ExitProcess(0)"});
    EXPECT_EQ(m_Folder.Messages(kStart), (std::vector<std::string>{"Start", "black user, exit"}));
    // A document was ready to be served, so the absence of requests shows that the marker is
    // checked before the fetch.
    EXPECT_TRUE(m_Site.Requests().empty());
}

// Only the text "1" blocks: the number 1 and the longer text "11" do not. IsBlockedUser sees each
// rewritten file, so no new view is needed between the cases.
TEST_F(ViewStartupTest, BlockedUserMarkerAsNumberDoesNotBlock) {
    WriteRegistry("dword:00000001");
    EXPECT_FALSE(m_View.IsBlockedUser());
    WriteRegistry("\"11\"");
    EXPECT_FALSE(m_View.IsBlockedUser());
    WriteRegistry("\"1\"");
    EXPECT_TRUE(m_View.IsBlockedUser());
}

// The folder's file name reaches the file system unchanged (settings, sound
// test, relay control file, log), becomes a percent-encoded address for the
// start page and code page 936 text in the log.
TEST_F(ChineseProgramFolderTest, StartPageSoundTestRelayFileAndLogWork) {
    Serve("no document here", 404);
    StartView();
    EXPECT_EQ(m_Site.Requests().size(), 1u) << "the settings name the site";
    // Each blank becomes %20 and each Chinese character three escapes, one per UTF-8 byte: 下 is
    // %E4%B8%8B. The parent path and the random tail need no escapes.
    const std::string startPage = "file://" + Parent() +
                                  "zelto%20%E4%B8%8B%E8%BD%BD%20%E6%A1%8C%E9%9D%A2-" + Tail() +
                                  "/start.htm";
    EXPECT_EQ(m_Host.CallsStartingWith("Navigate"),
              std::vector<std::string>{"Navigate(" + startPage + ")"});
    const std::string folderText = Parent() + "zelto 下载 桌面-" + Tail() + "/";
    const auto messages = m_Folder.Messages(kStart);
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[2], folderText);
    EXPECT_EQ(messages[3], startPage);

    m_View.OnSoundTest();
    EXPECT_EQ(fake_ts3::CallsNamed("playWaveFile").at(0),
              "playWaveFile(1,\"" + m_Folder.Path() + "music/ok.wav\")");

    // Talking is set by hand so that the exit command writes the slot keys, and Cancel keeps the
    // view alive. The flag is cleared again before the view is destroyed.
    m_View.m_bTalking = true;
    m_Host.AnswerBoxes({IViewHost::IDCANCEL});
    m_View.OnExitCommand();
    m_View.m_bTalking = false;
    EXPECT_NE(TestExeFolder::ReadFile(m_Folder.RelayControlFile()).find("-tsclient000=1"),
              std::string::npos);
    m_View.OnDestroy();
}

}  // namespace
