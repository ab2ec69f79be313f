#include "voice/CVoiceSupervisor.h"

#include "core/ProgramIds.h"
#include "core/RunOptions.h"
#include "core/WriteLog.h"
#include "voice/CVoiceState.h"
#include "voice/TextFormat.h"

namespace voice {

namespace ProgramIds = core::ProgramIds;
using config::ServerConfig;
using core::WriteLog;
using namespace ProgramIds;

namespace {
const char* const kModule = "CMyBrowserView::ProcessTSClient";
constexpr int kFailuresBeforeReconnect = 3;
constexpr int kSettleAfterConnectMs = 300;
constexpr int kUserCmdIdleMs = 2000;
}  // namespace

int CVoiceSupervisor::ProcessTSClient(CVoiceState& state) {
    state.m_nFailCount = 0;
    state.m_nUserCount = 0;
    state.m_nVoiceState = VoiceState::kReconnect;
    WriteLog(kModule, "Start");
    const bool relayMode = g_szTsClient[0] != '\0';
    try {
        // The stop request is looked at only here, so a cycle that has begun
        // always queries the count once more.
        while (state.m_nThreadState == ThreadState::kRun) RunCycle(state, relayMode);
    } catch (...) {
        WriteLog("ProcessTSClient", "catch");
    }
    WriteLog(kModule, "End");
    state.m_nThreadState = ThreadState::kSupervisionEnded;
    return 0;
}

void CVoiceSupervisor::RunCycle(CVoiceState& state, bool relayMode) {
    const ServerConfig& config = state.m_Config;
    // The wait ends early on a stop request, so the window destruction does
    // not wait out a whole period; the count is still queried once more. No
    // connection is rebuilt for a program that is leaving.
    state.SleepUnlessStopping(config.nCheckPeriodMs);
    if (state.m_nFailCount >= kFailuresBeforeReconnect && !state.StopRequested())
        Reconnect(state, relayMode);

    WriteLog(
        "ProcessTSClient",
        FormatText("%s,%d,%d", config.strIp.c_str(), config.nPort, config.nCheckPeriodMs).c_str());
    const int count = state.m_TsClient.OnTsClientGetClientNum(config.nCountWaitMs);
    state.m_nUserCount = count;
    if (count > 0) {
        state.m_nVoiceState = VoiceState::kOnline;
        state.m_nFailCount = 0;
    } else {
        ++state.m_nFailCount;
        // The library resumes a lost connection by itself; while it is away the displays say
        // so as during a rebuild. A connection that is up but silent keeps the state.
        if (state.m_TsClient.ConnectionAway()) state.m_nVoiceState = VoiceState::kReconnect;
    }
}

void CVoiceSupervisor::Reconnect(CVoiceState& state, bool relayMode) {
    const ServerConfig& config = state.m_Config;
    state.m_nFailCount = 0;
    state.m_nVoiceState = VoiceState::kReconnect;
    WriteLog(kModule, ("voice server start reconnect" + config.strIp).c_str());

    // The whole rebuild holds the session lock: a switch of the UI thread
    // waits for the new connection instead of landing on a torn-down one.
    auto session = state.m_TsClient.LockSession();
    state.m_TsClient.OnTsClientStop();
    const int result = state.m_TsClient.OnTsClientInit(config.strIp, config.nPort, config.strPwd);
    if (result != 0) WriteLog("CMyBrowserView::OnInitialUpdate", FormatText("%d", result).c_str());
    state.Clock().Pause(kSettleAfterConnectMs);
    // The rebuilt connection sends what the old one sent: a relay until its
    // stop, an auctioneer while talking. The flags are read under the session
    // lock, so a talk switch of the UI thread lands after these.
    const bool onAir = relayMode ? state.m_bRelayOnAir.load() : state.m_bTalking.load();
    if (onAir) {
        state.m_TsClient.OnTsClientVadOff();
        state.m_TsClient.OnTsClientTalk(true);
    } else {
        state.m_TsClient.OnTsClientTalk(false);
    }
    if (relayMode) state.m_TsClient.OnTsClientPlayback(false);
}

int CVoiceSupervisor::ProcessUserCmd(CVoiceState& state) {
    const char* const module = "CMyBrowserView::ProcessUserCmd";
    WriteLog(module, "Start");
    while (state.m_nThreadState == ThreadState::kRun) state.SleepUnlessStopping(kUserCmdIdleMs);
    WriteLog(module, "End");
    return 0;
}

}  // namespace voice
