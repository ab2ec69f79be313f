#include "view/CMyBrowserView.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "config/CConfigFieldDecryptor.h"
#include "config/ServerConfigFetch.h"
#include "config/ServerJsonReader.h"
#include "core/AppSettings.h"
#include "core/CAddressPolicy.h"
#include "core/ProgramIds.h"
#include "core/RunOptions.h"
#include "core/WriteLog.h"
#include "platform/CRegistryFile.h"
#include "platform/ExeFolder.h"
#include "platform/FileName.h"
#include "platform/TickCount.h"
#include "voice/CRelayMonitor.h"
#include "voice/CServerStatusText.h"
#include "voice/CVoiceSupervisor.h"
#include "voice/TextFormat.h"

using voice::CRelayMonitor;
using voice::CServerStatusText;
using voice::CTsClient;
using voice::CVoiceSupervisor;
using voice::FormatText;

namespace view {

namespace AppSettings = core::AppSettings;
namespace ProgramIds = core::ProgramIds;
using config::DecryptConfigFields;
using config::FetchServerConfig;
using config::ReadServerJson;
using core::CAddressPolicy;
using core::WriteLog;
using namespace ProgramIds;

namespace {

const char* const kStartModule = "CMyBrowserView::OnInitialUpdate";
const char* const kDestroyModule = "CMyBrowserView::OnDestroy";
const char* const kFetchError = "get server config file error, please check network!";
const char* const kTooManyClients = "open client num >3!!!";
const char* const kNoMicrophone = "无法打开麦克风（没有可用的声音输入设备）";
const char* const kNoSoundOutput = "无法打开声音输出（没有可用的声音输出设备）";
const char* const kSpeechRefused =
    "语音服务器拒绝转播您的声音（config.ini 的 SpeakerToken 缺失或不对）";
const char* const kTokenNeedsCertificates =
    "SpeakerToken 只发给证书已登记的语音服务器：请在 config.ini 的 ServerCertificates "
    "中填写语音服务器证书的指纹，否则您的声音不会转播";
const char* const kCertificateNotListed =
    "语音服务器的证书不在 config.ini 的 ServerCertificates 中，没有发送 SpeakerToken，"
    "您的声音不会转播";
const char* const kRelayPrefix = "-tsclient";
const char* const kOverridePrefix = "-setserver";
// "-tsclient" has 9 characters, so the relay's text starts three characters after the prefix.
// "-setserver" has 10, so there it follows directly: "-setservervoice:8000" gives "voice:8000".
constexpr size_t kRelayHostOffset = 12;
constexpr size_t kOverrideHostOffset = 10;
constexpr size_t kWindowTextMax = 258;
constexpr int kSeparatorLength = 125;

// A token in a settings file that others may read is not used; the log and the
// message pane say why as ssh does for a key file: the file and its mode, never
// the token. Returns the pane's text.
std::string TellTokenNotUsed(const AppSettings::SpeakerTokenSetting& token) {
    const std::string mode = FormatText("%04o", token.nMode);
    const std::string file = platform::FileNameToText(token.strPath);
    WriteLog(kStartModule,
             ("Permissions " + mode + " for '" + file + "' are too open: SpeakerToken not used")
                 .c_str());
    return "SpeakerToken 未使用：'" + file + "' 的权限 " + mode +
           " 过于开放，其他用户也能读取（应为 0600）";
}

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

std::string TextAfter(const char* argument, size_t offset) {
    // The length test keeps the pointer inside the argument; one of exactly `offset` characters or
    // fewer gives an empty text.
    return std::strlen(argument) > offset ? std::string(argument + offset) : std::string();
}

}  // namespace

// Has to run on the UI thread, because ArmCloseTimer later compares the calling thread with the
// one recorded here.
CMyBrowserView::CMyBrowserView(IViewHost& host)
    : m_Host(host),
      m_TalkUi(host),
      m_Talk(*this, m_TalkUi),
      m_UiThread(std::this_thread::get_id()) {}

// The threads hold a pointer to this object, so they are joined before anything is torn down.
// Dropping m_pAlive then turns a close-timer request still queued for the UI thread into a no-op.
CMyBrowserView::~CMyBrowserView() {
    JoinWorkerThreads();
    m_pAlive.reset();
}

// ---- Start-up sequence ---------------------------------------------------

void CMyBrowserView::OnInitialUpdate() {
    WriteLog(kStartModule, "Start");
    if (IsBlockedUser()) {
        WriteLog(kStartModule, "black user, exit");
        m_Host.ExitProcess(0);
    }
    m_dVersion = 3.0;
    // The limit on open clients if no configuration can be read; it must be set before the read,
    // which fills the same m_Config.
    m_Config.nAppCount = 1;
    m_bTalking = false;

    // Comes before the arguments are looked at, since they replace the server taken from the
    // configuration.
    if (!ReadServerConfiguration()) ShowLocalStartPage();
    WriteLog(kStartModule, "Start Init Server");

    const bool relayMode = g_szTsClient[0] != '\0';
    if (relayMode) {
        // An argument without the prefix leaves the configured server in force.
        if (StartsWith(g_szTsClient, kRelayPrefix))
            SplitHostPort(TextAfter(g_szTsClient, kRelayHostOffset), m_Config.strIp,
                          m_Config.nPort);
    } else {
        TakeServerFromArguments();
    }
    ConnectVoice(relayMode);
    StartWorkerThreads();
    // Brings OnStatusTimer once a second until the timer is killed.
    m_Host.SetTimer(kStatusTimer, 1000);
    SetCaption();
    // The server status window itself is made by the window side, hidden.
}

// True when the document came and was read; its protected fields are then clear.
bool CMyBrowserView::ReadServerConfiguration() {
    std::string document;
    // Any text can come back from a successful fetch, so the word "appcount" serves as the sign of
    // a real configuration. On either failure m_Config is still untouched.
    if (FetchServerConfig(AppSettings::ConfigUrl(), document) != 0 ||
        document.find("appcount") == std::string::npos)
        return false;
    WriteLog(kStartModule, "server config file download ok");
    OnGetServerJson(document);
    // Works in place on the fields the JSON reader has just stored, so it cannot come earlier;
    // strUrl is usable only after it.
    DecryptConfigFields(m_Config, AppSettings::RsaModulus(), AppSettings::RsaExponent(),
                        AppSettings::RsaSecondExponent());
    // The login page command navigates here again later: it keeps the checked address.
    m_Config.strUrl = CAddressPolicy::PageToShow(m_Config.strUrl, "login url");
    NavigateTo(m_Config.strUrl);
    WriteLog(kStartModule, "go loginurl");
    return true;
}

void CMyBrowserView::ShowLocalStartPage() {
    m_Host.MessageBox(kFetchError, "Auction", IViewHost::EBoxKind::Ok);
    WriteLog(kStartModule, kFetchError);
    WriteLog(kStartModule, platform::FileNameToText(platform::GetExeFolder()).c_str());
    const std::string startPage = LocalStartPage();
    NavigateTo(startPage);
    WriteLog(kStartModule, startPage.c_str());
}

// Viewer and server-override mode: the limit on visible clients, then the
// voice server of an override argument.
void CMyBrowserView::TakeServerFromArguments() {
    const bool overrideMode = StartsWith(g_szSetServer, kOverridePrefix);
    // Counting is skipped for an override argument. With a limit of 1, one visible client already
    // open is enough to refuse this one. The count runs before SetCaption gives this process its
    // own version caption, which could otherwise be counted too.
    if (!overrideMode && CountClientWindows() >= m_Config.nAppCount) {
        WriteLog(kStartModule, kTooManyClients);
        m_Host.MessageBox(kTooManyClients, "Auction", IViewHost::EBoxKind::OkExclamation);
        m_Host.ExitProcess(0);
    }
    if (overrideMode) {
        SplitHostPort(TextAfter(g_szSetServer, kOverrideHostOffset), m_Config.strIp,
                      m_Config.nPort);
        WriteLog(kStartModule, platform::FileNameToText(platform::GetExeFolder()).c_str());
        // Replaces the configured login page too, so that OnLoginPage later returns to this local
        // page.
        m_Config.strUrl = LocalStartPage();
        NavigateTo(m_Config.strUrl);
    }
}

void CMyBrowserView::ConnectVoice(bool relayMode) {
    // Every process of an installation presents the token of its settings file:
    // the talking client and its relays alike, never one given as an argument;
    // and only to the servers whose certificates that file names.
    const AppSettings::SpeakerTokenSetting token = AppSettings::ReadSpeakerToken();
    if (token.bTooOpen) m_strTokenNotice = TellTokenNotUsed(token);
    const std::string certificates = AppSettings::ServerCertificates();
    m_bTokenWithoutCertificates = !token.strToken.empty() && certificates.empty();
    if (m_bTokenWithoutCertificates) WriteLog(kStartModule, kTokenNeedsCertificates);
    m_TsClient.SetSpeakerToken(token.strToken, certificates);
    const int result = m_TsClient.OnTsClientInit(m_Config.strIp, m_Config.nPort, m_Config.strPwd);
    if (result != 0) WriteLog(kStartModule, FormatText("%d", result).c_str());
    m_TsClient.OnTsClientTalk(false);
    if (!relayMode) return;
    // A relay sends the microphone continuously and plays nothing.
    m_bRelayOnAir = true;
    m_TsClient.OnTsClientVadOff();
    m_TsClient.OnTsClientTalk(true);
    m_TsClient.OnTsClientPlayback(false);
    m_TsHideThread =
        std::thread([this] { CRelayMonitor::ProcessTsHide(*this, [this] { OnExitCommand(); }); });
}

void CMyBrowserView::StartWorkerThreads() {
    // Matches the output being on, so the first OnPlaybackToggle switches it off.
    m_bPlayback = true;
    // Both states are set before the threads are created, so the threads see them from their first
    // step and not a value left from before.
    m_nThreadState = ProgramIds::ThreadState::kRun;
    m_nCloseMode = ProgramIds::CloseMode::kAsk;
    WriteLog(kStartModule, "start AfxBeginThread tsclient and usercmd.");
    m_TsClientThread = std::thread([this] { CVoiceSupervisor::ProcessTSClient(*this); });
    m_UserCmdThread = std::thread([this] { CVoiceSupervisor::ProcessUserCmd(*this); });
}

// " version：%.1f  -  %s : %d", with the version written without the
// locale: the window side sets the user's locale, whose decimal mark may be a
// comma, and other clients look for this caption.
void CMyBrowserView::SetCaption() {
    char version[32];
    // Version 3.0 with host "voice" and port 8000 gives " version：3.0  -  voice : 8000".
    const auto written =
        std::to_chars(version, version + sizeof(version), m_dVersion, std::chars_format::fixed, 1);
    // to_chars writes no terminating zero, so the length comes from written.ptr; if it failed,
    // both ends are the same and the text is empty.
    const std::string versionText(version, written.ec == std::errc() ? written.ptr : version);
    m_Host.SetChildCaption(" version：" + versionText + "  -  " + m_Config.strIp + " : " +
                           std::to_string(m_Config.nPort));
}

// Splits at the first colon: "voice:8000" gives "voice" and 8000. Text without a colon is taken as
// a port alone, so "8000" clears the host. atoi yields 0 for an empty or non-numeric port, and no
// range is checked.
void CMyBrowserView::SplitHostPort(const std::string& text, std::string& host, int& port) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        host.clear();
        port = std::atoi(text.c_str());
        return;
    }
    host = text.substr(0, colon);
    port = std::atoi(text.c_str() + colon + 1);
}

std::string CMyBrowserView::LocalStartPage() { return AppSettings::LocalStartPage(); }

int CMyBrowserView::OnGetServerJson(const std::string& text) {
    return ReadServerJson(text, m_Config);
}

// The marker blocks only as the text "1"; a number stored there does not.
bool CMyBrowserView::IsBlockedUser() {
    const std::optional<std::string> value =
        platform::CRegistryFile::ReadValue("Software\\Microsoft", "zelto", 256);
    // strcmp stops at the first zero byte, so a terminator stored along with the value does not
    // matter. A missing value means not blocked.
    return value && std::strcmp(value->c_str(), "1") == 0;
}

// Recognises other clients by their window text, so the version part of SetCaption and this search
// have to change together.
int CMyBrowserView::CountClientWindows() {
    int count = 0;
    for (const IViewHost::STopLevelWindow& window : m_Host.EnumTopLevelWindows()) {
        if (!window.bVisible) continue;
        // The form is "title:[class]", each part cut to 258 bytes before the search.
        const std::string text = window.strText.substr(0, kWindowTextMax) + ":[" +
                                 window.strClass.substr(0, kWindowTextMax) + "]";
        const size_t version = text.find("version");
        // rfind with position 0 tests only the beginning, so the title must start the text;
        // "version" may stand anywhere after that.
        if (text.rfind(ProgramIds::kMainWindowTitle, 0) == 0 && version != std::string::npos &&
            version > 0) {
            WriteLog("EnumWindowsProc", text.c_str());
            ++count;
        }
    }
    return count;
}

void CMyBrowserView::NavigateTo(const std::string& url) { m_Host.Navigate(url); }

// ---- Browser events -----------------------------------------------------

void CMyBrowserView::OnNewWindow2(const std::optional<std::string>& focusedHref) {
    if (focusedHref) WriteLog("CMyBrowserView::OnNewWindow2", focusedHref->c_str());
}

void CMyBrowserView::BeforeNavigate2(const std::optional<std::string>& url) {
    // A navigation without an address is logged with an empty text.
    WriteLog("CMyBrowserView::BeforeNavigate2", url ? url->c_str() : "");
}

void CMyBrowserView::OnDocumentComplete(const std::string& url) {
    m_Host.SetAddressText(url);
    WriteLog("CMyBrowserView::OnDocumentComplete", url.c_str());
    WriteLog("OnDocumentComplete", std::string(kSeparatorLength, '-').c_str());
    WriteLog("OnDocumentComplete", std::string(kSeparatorLength, '*').c_str());
}

void CMyBrowserView::OnNavigateError(const std::string& url, const std::string& reason) {
    m_Host.SetAddressText(url);
    WriteLog("CMyBrowserView::OnNavigateError", (url + "  " + reason).c_str());
}

// True means the key was used up here. Without Ctrl, or with another letter, it returns false and
// the key takes its normal way. The command numbers are those CBrowserWidget::ExecEditCommand
// translates.
bool CMyBrowserView::PreTranslateKeyDown(unsigned keyCodeUpper, bool ctrlDown) {
    if (!ctrlDown) return false;
    int command = 0;
    switch (keyCodeUpper) {
        case 'A':
            command = OLECMDID_SELECTALL;
            break;
        case 'C':
            command = OLECMDID_COPY;
            break;
        case 'V':
            command = OLECMDID_PASTE;
            break;
        case 'X':
            command = OLECMDID_CUT;
            break;
        default:
            return false;
    }
    m_Host.ExecEditCommand(command);
    return true;
}

// ---- Commands -------------------------------------------------------------

bool CMyBrowserView::OnCommand(int commandId) {
    using Browser = IViewHost::EBrowserCommand;
    // The commands the view runs itself, and those that go to the page.
    static constexpr struct {
        int nId;
        void (CMyBrowserView::*pRun)();
    } kOwnCommands[] = {
        {ID_TALK_TOGGLE, &CMyBrowserView::OnTalkToggle},
        {ID_PLAYBACK_TOGGLE, &CMyBrowserView::OnPlaybackToggle},
        {ID_SOUND_TEST, &CMyBrowserView::OnSoundTest},
        {ID_EXIT, &CMyBrowserView::OnExitCommand},
        {ID_LOGIN_PAGE, &CMyBrowserView::OnLoginPage},
    };
    static constexpr struct {
        int nId;
        Browser Command;
    } kPageCommands[] = {
        {ID_VIEW_BACK, Browser::GoBack}, {ID_VIEW_FORWARD, Browser::GoForward},
        {ID_VIEW_HOME, Browser::GoHome}, {ID_VIEW_SEARCH, Browser::GoSearch},
        {ID_VIEW_STOP, Browser::Stop},   {ID_VIEW_REFRESH, Browser::Refresh},
        {ID_FILE_PRINT, Browser::Print},
    };
    // The view's own commands are looked up first, then the page's; an id in neither table returns
    // false unless it is one of the two that do nothing.
    for (const auto& own : kOwnCommands) {
        if (own.nId != commandId) continue;
        (this->*own.pRun)();
        return true;
    }
    for (const auto& page : kPageCommands) {
        if (page.nId != commandId) continue;
        m_Host.RunBrowserCommand(page.Command);
        return true;
    }
    // Help and the empty command are the view's and do nothing.
    return commandId == ID_HELP_SHOW || commandId == ID_NOTHING;
}

// Stopping clears the flag before the call, but starting does not set it here. The button is given
// the flag's value after the call, so a start that leaves it false shows as not pressed.
void CMyBrowserView::OnTalkToggle() {
    if (m_bTalking) {
        m_bTalking = false;
        StopTalking();
    } else {
        StartTalking();
    }
    m_Host.SetToolbarButtonChecked(0, m_bTalking);
}

void CMyBrowserView::StartTalking() { m_Talk.StartTalking(); }
void CMyBrowserView::StopTalking() { m_Talk.StopTalking(); }

void CMyBrowserView::OnPlaybackToggle() {
    m_bPlayback = !m_bPlayback;
    m_TsClient.OnTsClientPlayback(m_bPlayback);
    // Switching the output off needs no word about a missing device.
    if (m_bPlayback) TellIfNoSoundOutput();
}

void CMyBrowserView::OnSoundTest() {
    // The folder text has to end with a separator, as none is added.
    m_TsClient.OnTsClientPlayWave(platform::GetExeFolder() + "music/ok.wav");
    TellIfNoSoundOutput();
}

// The sound test and the output switch would otherwise end in silence with
// no word why.
void CMyBrowserView::TellIfNoSoundOutput() {
    if (m_TsClient.SoundDevices().bPlaybackFailing)
        m_Host.MessageBox(kNoSoundOutput, "Auction", IViewHost::EBoxKind::OkExclamation);
}

// A withheld token is told whether or not the auctioneer talks yet: the
// settings file needs mending before the auction.
std::string CMyBrowserView::VoiceNotice() const {
    if (!m_strTokenNotice.empty()) return m_strTokenNotice;
    if (m_bTokenWithoutCertificates) return kTokenNeedsCertificates;
    if (m_TsClient.TokenWithheld()) return kCertificateNotListed;
    if (m_bTalking && m_TsClient.SpeechRefused()) return kSpeechRefused;
    const CTsClient::SSoundDevices devices = m_TsClient.SoundDevices();
    if (devices.bCaptureFailing) return kNoMicrophone;
    if (devices.bPlaybackFailing) return kNoSoundOutput;
    return std::string();
}

void CMyBrowserView::OnExitCommand() {
    if (m_bTalking) m_Talk.WriteStopValues();
    // The question is put only in the kAsk state; in any other the exit goes straight to the
    // timer. OnCloseTimer does the actual closing a second later.
    if (m_nCloseMode == ProgramIds::CloseMode::kAsk &&
        m_Host.MessageBox("Are You Exit?", "Exit", IViewHost::EBoxKind::OkCancel) !=
            IViewHost::IDOK)
        return;
    ArmCloseTimer();
}

// Timers belong to the UI thread; the relay monitor's call hands the arming over.
void CMyBrowserView::ArmCloseTimer() {
    if (std::this_thread::get_id() == m_UiThread) {
        m_Host.SetTimer(kCloseTimer, 1000);
        return;
    }
    // The queued call may run after this view is gone, so it holds a weak pointer and the host,
    // not `this`. The host therefore has to outlive its queue.
    std::weak_ptr<bool> alive = m_pAlive;
    IViewHost& host = m_Host;
    m_Host.RunOnUiThread([alive, &host] {
        if (alive.lock()) host.SetTimer(kCloseTimer, 1000);
    });
}

void CMyBrowserView::OnLoginPage() {
    const int answer = m_Host.MessageBox(
        "确认要显示登录页面吗？如果选“确定”当前的拍品信息将会消失。选择“取消”继续留在当前页面。",
        "登录页面", IViewHost::EBoxKind::OkCancelExclamationDefCancel);
    if (answer == IViewHost::IDOK) NavigateTo(m_Config.strUrl);
}

// ---- Timers and shutdown --------------------------------------------------

void CMyBrowserView::OnTimer(int timerId) {
    if (timerId == kCloseTimer) OnCloseTimer();
    if (timerId == kStatusTimer) OnStatusTimer();
}

void CMyBrowserView::OnCloseTimer() {
    // Set before the close is posted, so that whoever handles it finds the state, and an exit
    // command arriving now no longer asks.
    m_nCloseMode = ProgramIds::CloseMode::kClosing;
    m_Host.PostCloseToMainWindow();
    // The timer would otherwise repeat and post another close each second.
    m_Host.KillTimer(kCloseTimer);
}

void CMyBrowserView::OnStatusTimer() {
    m_Talk.WritePendingKeys();
    m_Host.SetStatusText(CServerStatusText::Refresh(m_Config, ReportedVoiceState(), m_nUserCount));
    // Repeated on every tick, so a status window hidden while talking is back within about a
    // second. Nothing here hides it when the talking ends.
    if (m_bTalking) m_Host.ShowStatusWindow(true);
}

void CMyBrowserView::OnDestroy() {
    try {
        WriteLog(kDestroyModule, "Start");
        WriteLog(kDestroyModule, "等待语音模块退出");
        JoinWorkerThreads();
        // Comes after the join, because the threads work with this view and could still reach the
        // voice client.
        m_TsClient.OnTsClientStop();
        WriteLog(kDestroyModule, "语音模块关闭");
    } catch (...) {
        // Swallows the exception so that the window's destruction can go on to its end.
        WriteLog("OnDestroy", "catch");
    }
    WriteLog(kDestroyModule, "End");
}

// Asks the threads to stop, waits until the supervision has ended its running
// cycle (state 3), then joins all of them; the request ends the pauses of the
// idle and relay threads, so they leave at once.
void CMyBrowserView::JoinWorkerThreads() {
    // Must come first, or the wait below might not end. Calling the method again, as the
    // destructor does after OnDestroy, is harmless: joined threads are no longer joinable.
    RequestStop();
    // The wait stands inside this test because without a started supervision thread the state
    // might never be reached.
    if (m_TsClientThread.joinable()) {
        while (m_nThreadState < ThreadState::kSupervisionEnded) platform::SleepMs(1);
        // The state is reported while the thread is still running, so the join is needed as well.
        m_TsClientThread.join();
    }
    if (m_UserCmdThread.joinable()) m_UserCmdThread.join();
    if (m_TsHideThread.joinable()) m_TsHideThread.join();
}

}  // namespace view
