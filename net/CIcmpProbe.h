#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "net/IIcmpSocket.h"
#include "platform/IClock.h"

namespace net {

// One ICMP echo probe of an IPv4 host: up to ten echo exchanges, each result
// (round-trip milliseconds or an error value) left in `result`, one line per
// event on standard output. Blocking; meant for the ping monitor thread.
class CIcmpProbe {
public:
    using SocketOpener = std::function<std::unique_ptr<IIcmpSocket>()>;

    // Values left in the result besides round-trip times.
    static constexpr int kSendFailed = -1;
    static constexpr int kTimedOut = 1002;
    static constexpr int kReceiveFailed = 1003;
    static constexpr int kTooShort = 1004;
    static constexpr int kNotEchoReply = 1005;
    // No ICMP socket could be opened: no round trip can be measured at all.
    static constexpr int kNoSocket = 1006;

    CIcmpProbe(SocketOpener openSocket, platform::IClock& clock, uint32_t processId,
               std::atomic<int>& result);

    // `host` must be a dotted IPv4 address; anything else is refused without a
    // name look-up, as a failed send. Returns 1 when the probe ran to its end
    // (ten replies, or a reply of 0 ms), 0 on any failure. A wait that the
    // clock's interrupt ends leaves the result as it is and writes nothing.
    int Run(const char* host);

private:
    static constexpr size_t kRequestLength = 44;
    static constexpr size_t kReceiveCapacity = 1024;

    enum class EExchange { Measured, ZeroTime, Failed, Interrupted };

    void PrepareRequest(uint16_t sequence, uint32_t timeStamp);
    EExchange ExchangeOnce(IIcmpSocket& socket, const in_addr& destination, uint16_t sequence);
    void Fail(int value, const char* line);

    SocketOpener m_OpenSocket;
    platform::IClock& m_Clock;
    uint16_t m_nIdentifier;
    std::atomic<int>& m_nResult;
    uint8_t m_Request[kRequestLength] = {};
    uint8_t m_Received[kReceiveCapacity] = {};
};

}  // namespace net
