#include "voice/CRelayMonitor.h"

#include <string>

#include "app/RunOptions.h"
#include "app/WriteLog.h"
#include "voice/CRelayControlFile.h"
#include "voice/CVoiceState.h"
#include "voice/TextFormat.h"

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
                state.m_nCloseMode = 0;
                exitCommand();
            }
        } catch (...) {
            WriteLog("ProcessTsHide", "catch");
        }
    }
    WriteLog(kModule, "End");
    return 0;
}

// True when the stop value (or a missing key) was read; false when the view
// asked the threads to stop first.
bool CRelayMonitor::ReportUntilStopValue(CVoiceState& state) {
    const std::string slotKey = std::string(g_szTsClient).substr(0, kSlotKeyLength);
    const ServerConfig& config = state.m_Config;
    int slotValue = 0;
    do {
        WriteLog(kModule, FormatText("OnTalking,%s,%d,%d,%d", config.strIp.c_str(), config.nPort,
                                     state.m_nVoiceState.load(), state.m_nUserCount.load())
                              .c_str());
        if (!state.SleepUnlessStopping(kReportPeriodMs)) return false;
        // A missing key reads as 1, so a relay whose key vanished ends too.
        slotValue = CRelayControlFile::ReadInt(slotKey, 1);
        // A report the busy file kept back is replaced by the next cycle's.
        CRelayControlFile::WriteKeys({{slotKey + "_status", std::to_string(state.m_nVoiceState.load())},
                                      {slotKey + "_num", std::to_string(state.m_nUserCount.load())}});
    } while (slotValue == 0);
    return true;
}
