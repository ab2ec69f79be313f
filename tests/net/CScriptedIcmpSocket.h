#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "net/IIcmpSocket.h"
#include "platform/IClock.h"

// A clock the test owns: the tick count moves only by pauses and by the reply
// delays of the scripted socket.
class CManualClock : public platform::IClock {
public:
    int64_t NowMs() override { return m_nNow; }
    bool SleepUnless(int milliseconds, const std::function<bool()>&) override {
        m_Pauses.push_back(milliseconds);
        m_nNow += milliseconds;
        return true;
    }
    void WakeSleepers() override {}
    void Advance(uint32_t milliseconds) { m_nNow += milliseconds; }
    const std::vector<int>& Pauses() const { return m_Pauses; }

private:
    // The tick count wraps during the first exchange, as after 49.7 days up.
    int64_t m_nNow = 0xFFFFFC10;
    std::vector<int> m_Pauses;
};

// What a receive returns next, after the clock moved on by `delayMs`.
struct ScriptedReceive {
    net::IIcmpSocket::EReceiveStatus status = net::IIcmpSocket::EReceiveStatus::Timeout;
    std::vector<uint8_t> datagram;
    uint32_t delayMs = 0;
};

// Everything the probe did with its sockets, kept after they are gone.
struct SocketRecord {
    int opened = 0;
    int closed = 0;
    int receiveTimeoutMs = 0;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<uint32_t> sentAtTick;
};

// An ICMP socket whose answers the test writes in advance; once the script is
// used up every wait times out.
class CScriptedIcmpSocket : public net::IIcmpSocket {
public:
    CScriptedIcmpSocket(SocketRecord& record, CManualClock& clock,
                        std::deque<ScriptedReceive> script, int failingSend, int kernelIdentifier);
    ~CScriptedIcmpSocket() override;

    uint16_t ReplyIdentifier(uint16_t requestIdentifier) const override;
    void SetReceiveTimeout(int milliseconds) override;
    bool SendTo(const uint8_t* request, size_t length, const in_addr& destination) override;
    EReceiveStatus ReceiveFrom(uint8_t* buffer, size_t capacity, size_t& received,
                               in_addr& sender) override;

private:
    SocketRecord& m_Record;
    CManualClock& m_Clock;
    std::deque<ScriptedReceive> m_Script;
    int m_nFailingSend;       // index of the send that fails, or -1
    int m_nKernelIdentifier;  // the identifier a datagram socket would get, or -1 for raw
};

// A datagram as a raw socket delivers it: 20 bytes of IP header, then an ICMP
// message of `type` with `identifier` (little-endian), `length` bytes in all.
std::vector<uint8_t> MakeDatagram(uint8_t type, uint16_t identifier, size_t length = 64);
