#include "voice/CTalkBroadcast.h"

#include "core/ProgramPlaces.h"
#include "core/RunOptions.h"
#include "core/WriteLog.h"
#include "platform/ExeFolder.h"
#include "platform/FileName.h"
#include "platform/ProcessLauncher.h"
#include "voice/CRelayControlFile.h"
#include "voice/CServerStatusText.h"
#include "voice/CVoiceState.h"
#include "voice/ITalkUi.h"

namespace voice {

using config::ServerConfig;
using config::ServerEntry;
using core::WriteLog;

namespace {
const char* const kShellModule = "CMyBrowserView::Shell";
const char* const kStartModule = "CMyBrowserView::StartTalking";
constexpr int kShowNormal = 5;  // SW_SHOW
constexpr int kAlwaysStoppedSlots = 8;
// What the dialog leaves after Cancel; it is compared like any typed text.
const char* const kCancelledPassword = "=";
const char* const kMutexError = "Talk Mutex Error!";
}  // namespace

CTalkBroadcast::CTalkBroadcast(CVoiceState& state, ITalkUi& ui, std::string selfExecutable)
    : m_State(state),
      m_Ui(ui),
      m_strSelfExecutable(selfExecutable.empty() ? platform::GetExePath()
                                                 : std::move(selfExecutable)) {}

// A talk password that failed to decode holds the decoder's message text;
// it must match nothing, not even that text typed in. An empty one (a
// document without a talk password, or no document at all) matches nothing
// either, or an empty entry would start a broadcast.
bool CTalkBroadcast::PasswordAccepted(const std::string& typed) const {
    const ServerConfig& config = m_State.m_Config;
    return config.bVoiceAdminValid && !config.strVoiceAdmin.empty() &&
           typed == config.strVoiceAdmin;
}

void CTalkBroadcast::StartTalking() {
    std::string typed;
    if (!m_Ui.AskTalkPassword(typed)) typed = kCancelledPassword;
    if (!PasswordAccepted(typed)) {
        m_State.m_bTalking = false;
        m_Ui.ShowTalkMessage("Check Error!");
        return;
    }
    if (!TakeTalkMutex()) {
        // Without the mutex no relay would start; talking on alone would
        // reach one server while the auctioneer believes it reaches all.
        m_State.m_bTalking = false;
        WriteLog(kStartModule, "talk mutex cannot be created");
        m_Ui.ShowTalkMessage(kMutexError);
        return;
    }
    m_Ui.ShowTalkMessage("Start Talking!");
    m_State.m_bTalking = true;
    m_State.m_TsClient.OnTsClientVadOff();
    m_State.m_TsClient.OnTsClientTalk(true);
    // The relays send what the feed carries; without it they end at once.
    if (!m_State.m_TsClient.OpenVoiceFeed()) WriteLog(kStartModule, "voice feed cannot be opened");
    LaunchRelays();
    m_Ui.ShowStatusWindow(true);
}

// Only the creator of the mutex keeps its handle; when another process of the
// program talks already, talking goes on without one. False when the mutex
// cannot be made at all (no safe folder for it).
bool CTalkBroadcast::TakeTalkMutex() {
    bool existedBefore = false;
    std::unique_ptr<platform::CNamedMutex> handle =
        platform::CNamedMutex::Create(kTalkMutexName, existedBefore);
    if (!handle) return false;
    if (!existedBefore) m_hTalkMutex = std::move(handle);
    return true;
}

// Every run value is in the file before the first relay starts and reads it.
void CTalkBroadcast::LaunchRelays() {
    const ServerConfig& config = m_State.m_Config;
    std::vector<std::pair<std::string, int>> launches;  // parameter, type
    for (int i = 0; i < config.nServerCount; ++i) {
        const ServerEntry& entry = config.aServers[static_cast<size_t>(i)];
        const std::string parameter = RelayParameter(i, entry.strIp, entry.nPort);
        if (parameter.size() >= kRunOptionTextBytes) {
            // The relay would refuse the argument; no relay runs for this entry.
            WriteLog(kStartModule, ("relay argument too long, skipped: " + parameter).c_str());
            continue;
        }
        QueueKey(CRelayControlFile::SlotKey(i), "0");
        if (!CServerStatusText::IsOwnServer(config, entry))
            launches.emplace_back(parameter, entry.nType);
    }
    WritePendingKeys();
    for (const auto& [parameter, type] : launches) {
        // A read-only program folder has no relay copy: the program itself serves type 0 too.
        const std::string copy = type == 0 ? core::ProgramPlaces::RelayCopyPath() : std::string();
        const std::string file = copy.empty() ? m_strSelfExecutable : copy;
        Shell(file, parameter, kShowNormal);
    }
}

std::string CTalkBroadcast::RelayParameter(int slot, const std::string& ip, int port) {
    return CRelayControlFile::SlotKey(slot) + ip + ":" + std::to_string(port);
}

void CTalkBroadcast::StopTalking() {
    m_Ui.ShowTalkMessage("Stop Talking!");
    // Closing the last handle makes the mutex vanish: no further relay starts.
    m_hTalkMutex.reset();
    m_State.m_TsClient.OnTsClientTalk(false);
    // The relays fall silent at once and end, as when the mutex goes.
    m_State.m_TsClient.CloseVoiceFeed();
    WriteStopValues();
    m_Ui.ShowStatusWindow(false);
}

void CTalkBroadcast::WriteStopValues() {
    for (int i = 0; i < kAlwaysStoppedSlots; ++i) QueueKey(CRelayControlFile::SlotKey(i), "1");
    for (int i = kAlwaysStoppedSlots; i < m_State.m_Config.nServerCount; ++i)
        QueueKey(CRelayControlFile::SlotKey(i), "1");
    WritePendingKeys();
}

void CTalkBroadcast::WriteRelayKey(std::string key, std::string value) {
    CRelayControlFile::WriteKey(key, value);
}

void CTalkBroadcast::QueueKey(const std::string& key, const std::string& value) {
    for (auto& pending : m_PendingKeys) {
        if (pending.first == key) {
            pending.second = value;
            return;
        }
    }
    m_PendingKeys.emplace_back(key, value);
}

bool CTalkBroadcast::WritePendingKeys() {
    if (m_PendingKeys.empty()) return true;
    if (!CRelayControlFile::WriteKeys(m_PendingKeys)) {
        WriteLog(kStartModule, "relay control file busy, written at the next cycle");
        return false;
    }
    m_PendingKeys.clear();
    return true;
}

bool CTalkBroadcast::Shell(const std::string& file, const std::string& parameters,
                           int /*showMode*/) {
    // The parameter reaches the program as one argument and no shell sees it,
    // so blanks, quotes or shell characters of an address text stay inert.
    if (platform::LaunchWithOneArgument(file, parameters) < 0) {
        WriteLog(kShellModule, "start error，check UAC");
        return false;
    }
    WriteLog(kShellModule, platform::FileNameToText(file).c_str());
    WriteLog(kShellModule, parameters.c_str());
    return true;
}

}  // namespace voice
