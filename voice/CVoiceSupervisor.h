#pragma once

namespace voice {

struct CVoiceState;

// The view's two worker threads of the voice connection. Both run until the
// window destruction sets m_nThreadState to 2.
class CVoiceSupervisor {
public:
    // Asks the server for its clients online every m_Config.nCheckPeriodMs,
    // publishes m_nUserCount and m_nVoiceState, and rebuilds the connection
    // after three cycles in a row without a positive count. A cycle that has
    // begun runs to its end. Sets m_nThreadState to 3 when it leaves. Returns 0.
    static int ProcessTSClient(CVoiceState& state);
    // Only idles; leaves within 2 s of the stop request. Returns 0.
    static int ProcessUserCmd(CVoiceState& state);

private:
    static void RunCycle(CVoiceState& state, bool relayMode);
    static void Reconnect(CVoiceState& state, bool relayMode);
};

}  // namespace voice
