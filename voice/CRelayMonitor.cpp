#include "voice/CRelayMonitor.h"

#include <string>

#include "core/ProgramIds.h"
#include "core/RunOptions.h"
#include "core/WriteLog.h"
#include "platform/CNamedMutex.h"
#include "voice/CRelayControlFile.h"
#include "voice/CTalkBroadcast.h"
#include "voice/CVoiceState.h"
#include "voice/TextFormat.h"

namespace voice {

namespace ProgramIds = core::ProgramIds;
using config::ServerConfig;
using core::WriteLog;

namespace {
const char* const kModule = "CMyBrowserView::ProcessTsHide";
constexpr int kStartDelayMs = 1000;
constexpr int kReportPeriodMs = 500;
constexpr size_t kSlotKeyLength = 12;
}  // namespace

int CRelayMonitor::ProcessTsHide(CVoiceState& state, const std::function<void()>& exitCommand) {
    WriteLog(kModule, "Start");
    if (state.SleepUnlessStopping(kStartDelayMs)) {
        try {
            if (ReportUntilStopValue(state)) {
                state.m_nCloseMode = ProgramIds::CloseMode::kLeaveWithoutAsking;
                exitCommand();
            }
        } catch (...) {
            WriteLog("ProcessTsHide", "catch");
        }
    }
    WriteLog(kModule, "End");
    return 0;
}

// True when the stop value (or a missing key) was read, or the talking
// client is gone; false when the view asked the threads to stop first.
bool CRelayMonitor::ReportUntilStopValue(CVoiceState& state) {
    const std::string slotKey = std::string(g_szTsClient).substr(0, kSlotKeyLength);
    const ServerConfig& config = state.m_Config;
    bool goOn = true;
    do {
        WriteLog(kModule, FormatText("OnTalking,%s,%d,%d,%d", config.strIp.c_str(), config.nPort,
                                     state.m_nVoiceState.load(), state.m_nUserCount.load())
                              .c_str());
        if (!state.SleepUnlessStopping(kReportPeriodMs)) return false;
        // A missing key reads as 1, so a relay whose key vanished ends too.
        const bool stopValue = CRelayControlFile::ReadInt(slotKey, 1) != 0;
        // The talk mutex vanishes with the talking client, also when it was
        // killed and never wrote the stop values.
        const bool talkerGone = !platform::CNamedMutex::Exists(CTalkBroadcast::kTalkMutexName);
        if (talkerGone) WriteLog(kModule, "talk mutex gone");
        // The relay's microphone is the talking client's voice feed: once it
        // has ended there is nothing left to send.
        const bool feedEnded = state.m_TsClient.SoundDevices().bCaptureFailing;
        if (feedEnded) WriteLog(kModule, "voice feed ended");
        goOn = !stopValue && !talkerGone && !feedEnded;
        if (!goOn) TakeOffAir(state);
        // A report the busy file kept back is replaced by the next cycle's.
        CRelayControlFile::WriteKeys(
            {{slotKey + "_status", std::to_string(state.ReportedVoiceState())},
             {slotKey + "_num", std::to_string(state.m_nUserCount.load())}});
    } while (goOn);
    return true;
}

// The microphone goes off at once; closing the relay takes a further second.
void CRelayMonitor::TakeOffAir(CVoiceState& state) {
    state.m_bRelayOnAir = false;
    state.m_TsClient.OnTsClientTalk(false);
}

}  // namespace voice
