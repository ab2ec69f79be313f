#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "net/CInterruptibleClock.h"

namespace net {

// The ping monitor thread (ProcessPing): while it has no host it wakes every
// 5 ms and does nothing; once it has one it probes it again and again, 5 ms
// apart, taking up a change of host at the start of the next probe.
//
// Threading: SetHost() and Host() may be called from any thread (the frame's
// status timer hands the host over every 200 ms); the host is guarded by a
// mutex so the thread always probes a whole copy. Start() and Stop() belong
// to the owner's thread.
class CPingMonitor {
public:
    // One whole probe of a host; the real one is PingHost with this monitor's
    // clock, so that Stop() cuts its pauses short.
    using Probe = std::function<void(const std::string& host, platform::IClock& clock)>;

    CPingMonitor();
    explicit CPingMonitor(Probe probe);
    ~CPingMonitor();
    CPingMonitor(const CPingMonitor&) = delete;
    CPingMonitor& operator=(const CPingMonitor&) = delete;

    void SetHost(const std::string& host);
    std::string Host() const;

    // Starts the thread once; further calls do nothing.
    void Start();
    // Asks the thread to end, cuts its pauses and a probe's wait for a reply
    // short, and waits for it.
    void Stop();

    // The thread's body; returns only after Stop() (or RequestStop()).
    void Run();
    void RequestStop();

private:
    Probe m_Probe;
    CInterruptibleClock m_Clock;
    mutable std::mutex m_HostMutex;
    std::string m_strPingHost;
    std::atomic<bool> m_bStopRequested{false};
    std::thread m_Thread;
};

}  // namespace net
