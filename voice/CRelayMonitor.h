#pragma once
#include <functional>

namespace voice {

struct CVoiceState;

// The relay process's monitor thread: reports the relay's voice state and
// clients online under its slot's report keys of the relay control file every
// 500 ms and reads its slot key; once the key is non-zero or missing, the
// talk mutex is gone or the talking client's voice feed has ended, it switches
// the microphone off at once, sets m_nCloseMode to 0 and runs the exit command
// (the view's OnExitCommand).
class CRelayMonitor {
public:
    // The slot key is the first 12 characters of g_szTsClient. When the view
    // asks its threads to stop first, the monitor leaves without the exit
    // command. Returns 0.
    static int ProcessTsHide(CVoiceState& state, const std::function<void()>& exitCommand);

private:
    static bool ReportUntilStopValue(CVoiceState& state);
    static void TakeOffAir(CVoiceState& state);
};

}  // namespace voice
