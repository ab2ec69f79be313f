#pragma once
#include <memory>

#include "net/IIcmpSocket.h"

namespace net {

// An ICMP socket of the Linux kernel. A raw socket where the process may open
// one (root or CAP_NET_RAW); otherwise the unprivileged ICMP datagram socket
// that net.ipv4.ping_group_range allows, whose datagrams arrive without an IP
// header and whose echo identifier the kernel chooses: both are presented in
// the raw socket's layout. The datagram socket hears of ICMP error reports
// about its requests only through its error queue (IP_RECVERR); these too are
// presented as the raw socket would receive them. Each wait also watches the
// probe clock's interrupt descriptor. The descriptor is closed with the object.
class CLinuxIcmpSocket : public IIcmpSocket {
public:
    enum class EKind { Raw, Datagram };

    // Null when neither kind of socket can be opened. A wait ends early, as
    // Interrupted, once `interruptDescriptor` (if not -1) becomes readable.
    static std::unique_ptr<CLinuxIcmpSocket> Open(int interruptDescriptor = -1);

    ~CLinuxIcmpSocket() override;
    CLinuxIcmpSocket(const CLinuxIcmpSocket&) = delete;
    CLinuxIcmpSocket& operator=(const CLinuxIcmpSocket&) = delete;

    EKind SocketKind() const { return m_Kind; }

    uint16_t ReplyIdentifier(uint16_t requestIdentifier) const override;
    void SetReceiveTimeout(int milliseconds) override;
    bool SendTo(const uint8_t* request, size_t length, const in_addr& destination) override;
    EReceiveStatus ReceiveFrom(uint8_t* buffer, size_t capacity, size_t& received,
                               in_addr& sender) override;

private:
    CLinuxIcmpSocket(int descriptor, EKind kind, uint16_t kernelIdentifier);

    static std::unique_ptr<CLinuxIcmpSocket> OpenRaw();
    static std::unique_ptr<CLinuxIcmpSocket> OpenDatagram();
    EReceiveStatus ReceiveOnce(uint8_t* buffer, size_t capacity, size_t& received, in_addr& sender);
    // Waits until the socket can be read, the time-out passes or the clock is interrupted.
    EReceiveStatus WaitReadable(bool& errorQueued);
    // Takes one ICMP error report from the error queue; false when there is none.
    bool ReadErrorReport(uint8_t* buffer, size_t capacity, size_t& received, in_addr& sender);

    int m_nDescriptor;
    EKind m_Kind;
    int m_nInterruptDescriptor = -1;
    int m_nReceiveTimeoutMs = 0;
    // For a datagram socket: the identifier as the probe reads it back.
    uint16_t m_nKernelIdentifier;
};

}  // namespace net
