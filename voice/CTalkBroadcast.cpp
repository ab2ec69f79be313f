#include "voice/CTalkBroadcast.h"

#include "app/WriteLog.h"
#include "platform/ExeFolder.h"
#include "platform/FileName.h"
#include "platform/ProcessLauncher.h"
#include "voice/CRelayControlFile.h"
#include "voice/CServerStatusText.h"
#include "voice/CVoiceState.h"
#include "voice/ITalkUi.h"

namespace {
const char* const kShellModule = "CMyBrowserView::Shell";
constexpr int kShowNormal = 5;  // SW_SHOW
constexpr int kAlwaysStoppedSlots = 8;
// What the dialog leaves after Cancel; it is compared like any typed text.
const char* const kCancelledPassword = "=";
}  // namespace

CTalkBroadcast::CTalkBroadcast(CVoiceState& state, ITalkUi& ui, std::string selfExecutable)
    : m_state(state),
      m_ui(ui),
      m_strSelfExecutable(selfExecutable.empty() ? platform::GetExePath() : std::move(selfExecutable)) {}

// A talk password that failed to decode holds the decoder's message text;
// it must match nothing, not even that text typed in.
bool CTalkBroadcast::PasswordAccepted(const std::string& typed) const {
    return m_state.m_Config.bVoiceAdminValid && typed == m_state.m_Config.strVoiceAdmin;
}

void CTalkBroadcast::StartTalking() {
    std::string typed;
    if (!m_ui.AskTalkPassword(typed)) typed = kCancelledPassword;
    if (!PasswordAccepted(typed)) {
        m_state.m_bTalking = false;
        m_ui.ShowTalkMessage("Check Error!");
        return;
    }
    m_ui.ShowTalkMessage("Start Talking!");
    TakeTalkMutex();
    m_state.m_bTalking = true;
    m_state.m_TsClient.OnTsClientVadOff();
    m_state.m_TsClient.OnTsClientTalk(true);
    LaunchRelays();
    m_ui.ShowStatusWindow(true);
}

// Only the creator of the mutex keeps its handle; when another process of the
// program talks already, talking goes on without one.
void CTalkBroadcast::TakeTalkMutex() {
    bool existedBefore = false;
    std::unique_ptr<platform::CNamedMutex> handle =
        platform::CNamedMutex::Create(kTalkMutexName, existedBefore);
    if (handle && !existedBefore) m_hTalkMutex = std::move(handle);
}

void CTalkBroadcast::LaunchRelays() {
    const ServerConfig& config = m_state.m_Config;
    for (int i = 0; i < config.nServerCount; ++i) {
        const ServerEntry& entry = config.aServers[static_cast<size_t>(i)];
        CRelayControlFile::WriteKey(CRelayControlFile::SlotKey(i), "0");
        if (CServerStatusText::IsOwnServer(config, entry)) continue;
        const std::string file =
            entry.nType == 0 ? platform::GetExeFolder() + "last/zelto.exe" : m_strSelfExecutable;
        Shell(file, RelayParameter(i, entry.strIp, entry.nPort), kShowNormal);
    }
}

std::string CTalkBroadcast::RelayParameter(int slot, const std::string& ip, int port) {
    return CRelayControlFile::SlotKey(slot) + ip + ":" + std::to_string(port);
}

void CTalkBroadcast::StopTalking() {
    m_ui.ShowTalkMessage("Stop Talking!");
    // Closing the last handle makes the mutex vanish: no further relay starts.
    m_hTalkMutex.reset();
    m_state.m_TsClient.OnTsClientTalk(false);
    WriteStopValues();
    m_ui.ShowStatusWindow(false);
}

void CTalkBroadcast::WriteStopValues() {
    for (int i = 0; i < kAlwaysStoppedSlots; ++i) WriteRelayKey(CRelayControlFile::SlotKey(i), "1");
    for (int i = kAlwaysStoppedSlots; i < m_state.m_Config.nServerCount; ++i)
        WriteRelayKey(CRelayControlFile::SlotKey(i), "1");
}

void CTalkBroadcast::WriteRelayKey(std::string key, std::string value) {
    CRelayControlFile::WriteKey(key, value);
}

bool CTalkBroadcast::Shell(const std::string& file, const std::string& parameters, int /*showMode*/) {
    // The parameter reaches the program as one argument and no shell sees it,
    // so blanks, quotes or shell characters of an address text stay inert.
    if (platform::LaunchWithOneArgument(file, parameters) < 0) {
        WriteLog(kShellModule, "start error，check UAC");
        return false;
    }
    WriteLog(kShellModule, platform::FileNameToGbk(file).c_str());
    WriteLog(kShellModule, parameters.c_str());
    return true;
}
