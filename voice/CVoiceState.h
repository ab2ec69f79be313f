#pragma once
#include <atomic>

#include "config/ServerConfig.h"
#include "core/ProgramIds.h"
#include "platform/CSteadyClock.h"
#include "platform/IClock.h"
#include "voice/CTsClient.h"

namespace voice {

// The state that the view shares with its worker threads (supervision, relay
// monitor) and its timers. The view owns one for its whole life. Members
// written by one thread and read by others are atomics.
struct CVoiceState {
    // Filled by the view start-up before any worker thread starts; afterwards
    // only the status timer writes nState/nUserCount of the entries (UI thread).
    config::ServerConfig m_Config;
    CTsClient m_TsClient;

    std::atomic<int> m_nThreadState{0};  // ProgramIds::ThreadState; 0 before the threads start
    std::atomic<int> m_nFailCount{0};
    std::atomic<int> m_nUserCount{0};
    std::atomic<int> m_nVoiceState{core::ProgramIds::VoiceState::kReconnect};
    std::atomic<bool> m_bTalking{false};
    // A relay sends its microphone from its connect until it reads its stop
    // value or finds the talk mutex gone; its reconnects follow this.
    std::atomic<bool> m_bRelayOnAir{false};
    std::atomic<bool> m_bPlayback{true};
    std::atomic<int> m_nCloseMode{core::ProgramIds::CloseMode::kAsk};

    // The state the status window and a relay's report show: the voice state,
    // or kRefused while online on a server that does not let us speak.
    int ReportedVoiceState() const {
        const int state = m_nVoiceState.load();
        return state == core::ProgramIds::VoiceState::kOnline && m_TsClient.SpeechRefused()
                   ? core::ProgramIds::VoiceState::kRefused
                   : state;
    }

    bool StopRequested() const {
        return m_nThreadState.load() >= core::ProgramIds::ThreadState::kStopRequested;
    }

    // Sleeps for the period and returns early (false) once the window
    // destruction has asked the threads to stop, so that threads which nobody
    // needs to wait for still end promptly and can be joined.
    bool SleepUnlessStopping(int milliseconds) const {
        return m_pClock->SleepUnless(milliseconds, [this] { return StopRequested(); });
    }

    // Asks the worker threads to stop (state 2) and ends their pauses. A
    // supervision that has ended already (3) keeps its state, or a wait for
    // that state would never end. Any thread.
    void RequestStop() {
        int state = m_nThreadState.load();
        while (state < core::ProgramIds::ThreadState::kStopRequested &&
               !m_nThreadState.compare_exchange_weak(
                   state, core::ProgramIds::ThreadState::kStopRequested)) {
        }
        m_pClock->WakeSleepers();
    }

    // The clock of the worker threads' pauses and of the voice session's own.
    // Set before any worker thread starts; the clock must outlive them.
    void UseClock(platform::IClock& clock) {
        m_pClock = &clock;
        m_TsClient.UseClock(clock);
    }
    platform::IClock& Clock() const { return *m_pClock; }

private:
    platform::IClock* m_pClock = &platform::CSteadyClock::Instance();
};

}  // namespace voice
