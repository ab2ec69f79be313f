#include "net/CLinuxIcmpSocket.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace net {

namespace {

constexpr size_t kIpHeaderLength = 20;
constexpr uint8_t kEchoRequestType = 8;
// A signal that interrupts a wait starts it again, a few times at most.
constexpr int kInterruptedRetries = 8;

// Writes the 20-byte IPv4 header a raw socket would deliver in front of an
// ICMP message of `icmpLength` bytes from `sender`.
void WriteIpHeader(uint8_t* header, size_t icmpLength, const in_addr& sender) {
    std::memset(header, 0, kIpHeaderLength);
    const uint16_t totalLength = htons(static_cast<uint16_t>(kIpHeaderLength + icmpLength));
    header[0] = 0x45;  // version 4, five 32-bit words
    std::memcpy(header + 2, &totalLength, 2);
    header[8] = 64;            // time to live
    header[9] = IPPROTO_ICMP;  // protocol
    std::memcpy(header + 12, &sender.s_addr, 4);
}

}  // namespace

std::unique_ptr<CLinuxIcmpSocket> CLinuxIcmpSocket::Open(int interruptDescriptor) {
    std::unique_ptr<CLinuxIcmpSocket> socket = OpenRaw();
    if (!socket) socket = OpenDatagram();
    if (socket) socket->m_nInterruptDescriptor = interruptDescriptor;
    return socket;
}

std::unique_ptr<CLinuxIcmpSocket> CLinuxIcmpSocket::OpenRaw() {
    const int descriptor = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (descriptor < 0) {
        return nullptr;
    }
    // A raw socket gets a copy of every incoming ICMP message, on loopback even
    // the probe's own request. Requests addressed to this machine are never an
    // answer, so the kernel keeps them away; every other type still arrives.
    icmp_filter filter{};
    filter.data = 1u << kEchoRequestType;
    setsockopt(descriptor, SOL_RAW, ICMP_FILTER, &filter, sizeof(filter));
    return std::unique_ptr<CLinuxIcmpSocket>(new CLinuxIcmpSocket(descriptor, EKind::Raw, 0));
}

std::unique_ptr<CLinuxIcmpSocket> CLinuxIcmpSocket::OpenDatagram() {
    const int descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (descriptor < 0) {
        return nullptr;
    }
    // Binding to "port" 0 makes the kernel choose the echo identifier now, so
    // that the probe knows it before the first reply comes in.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    socklen_t localLength = sizeof(local);
    if (bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
        close(descriptor);
        return nullptr;
    }
    // Without it the kernel keeps error reports about our requests to itself,
    // and a host that is unreachable would look like one that is silent.
    const int on = 1;
    setsockopt(descriptor, IPPROTO_IP, IP_RECVERR, &on, sizeof(on));
    // The identifier travels in network order; the probe reads the two bytes
    // little-endian, so hand it over the way it will read them.
    uint8_t wire[2];
    std::memcpy(wire, &local.sin_port, 2);
    const uint16_t asRead = static_cast<uint16_t>(wire[0] | (wire[1] << 8));
    return std::unique_ptr<CLinuxIcmpSocket>(
        new CLinuxIcmpSocket(descriptor, EKind::Datagram, asRead));
}

CLinuxIcmpSocket::CLinuxIcmpSocket(int descriptor, EKind kind, uint16_t kernelIdentifier)
    : m_nDescriptor(descriptor), m_Kind(kind), m_nKernelIdentifier(kernelIdentifier) {}

CLinuxIcmpSocket::~CLinuxIcmpSocket() { close(m_nDescriptor); }

uint16_t CLinuxIcmpSocket::ReplyIdentifier(uint16_t requestIdentifier) const {
    return m_Kind == EKind::Raw ? requestIdentifier : m_nKernelIdentifier;
}

void CLinuxIcmpSocket::SetReceiveTimeout(int milliseconds) { m_nReceiveTimeoutMs = milliseconds; }

bool CLinuxIcmpSocket::SendTo(const uint8_t* request, size_t length, const in_addr& destination) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(0);
    target.sin_addr = destination;
    const ssize_t sent = sendto(m_nDescriptor, request, length, 0,
                                reinterpret_cast<const sockaddr*>(&target), sizeof(target));
    return sent == static_cast<ssize_t>(length);
}

IIcmpSocket::EReceiveStatus CLinuxIcmpSocket::ReceiveFrom(uint8_t* buffer, size_t capacity,
                                                          size_t& received, in_addr& sender) {
    for (int attempt = 0; attempt < kInterruptedRetries; ++attempt) {
        const EReceiveStatus status = ReceiveOnce(buffer, capacity, received, sender);
        if (status != EReceiveStatus::Failed || errno != EINTR) {
            return status;
        }
    }
    return EReceiveStatus::Failed;
}

IIcmpSocket::EReceiveStatus CLinuxIcmpSocket::ReceiveOnce(uint8_t* buffer, size_t capacity,
                                                          size_t& received, in_addr& sender) {
    const bool withoutHeader = m_Kind == EKind::Datagram;
    if (withoutHeader && capacity <= kIpHeaderLength) {
        errno = EINVAL;
        return EReceiveStatus::Failed;
    }
    bool errorQueued = false;
    const EReceiveStatus waited = WaitReadable(errorQueued);
    if (waited != EReceiveStatus::Datagram) return waited;
    if (errorQueued && ReadErrorReport(buffer, capacity, received, sender)) {
        return EReceiveStatus::Datagram;
    }
    uint8_t* target = withoutHeader ? buffer + kIpHeaderLength : buffer;
    const size_t room = withoutHeader ? capacity - kIpHeaderLength : capacity;
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    const ssize_t length = recvfrom(m_nDescriptor, target, room, MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (length < 0) {
        // The pending error of a report that arrived after the wait.
        if (withoutHeader && ReadErrorReport(buffer, capacity, received, sender)) {
            return EReceiveStatus::Datagram;
        }
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? EReceiveStatus::Timeout
                                                         : EReceiveStatus::Failed;
    }
    sender = from.sin_addr;
    received = static_cast<size_t>(length);
    if (withoutHeader) {
        WriteIpHeader(buffer, received, sender);
        received += kIpHeaderLength;
    }
    return EReceiveStatus::Datagram;
}

IIcmpSocket::EReceiveStatus CLinuxIcmpSocket::WaitReadable(bool& errorQueued) {
    pollfd watched[2] = {{m_nDescriptor, POLLIN, 0}, {m_nInterruptDescriptor, POLLIN, 0}};
    const nfds_t count = m_nInterruptDescriptor >= 0 ? 2 : 1;
    const int ready = poll(watched, count, m_nReceiveTimeoutMs);
    if (ready < 0) return EReceiveStatus::Failed;  // errno tells EINTR from the rest
    if (ready == 0) return EReceiveStatus::Timeout;
    if (count == 2 && (watched[1].revents & POLLIN)) return EReceiveStatus::Interrupted;
    errorQueued = (watched[0].revents & POLLERR) != 0;
    return EReceiveStatus::Datagram;
}

bool CLinuxIcmpSocket::ReadErrorReport(uint8_t* buffer, size_t capacity, size_t& received,
                                       in_addr& sender) {
    constexpr size_t kIcmpHeaderLength = 8;
    if (m_Kind != EKind::Datagram || capacity <= kIpHeaderLength + kIcmpHeaderLength) return false;
    // The queue hands back our own request; the report's header goes in front of it.
    uint8_t* const request = buffer + kIpHeaderLength + kIcmpHeaderLength;
    iovec data{request, capacity - kIpHeaderLength - kIcmpHeaderLength};
    alignas(cmsghdr) uint8_t control[512];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const int savedErrno = errno;
    const ssize_t length = recvmsg(m_nDescriptor, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (length < 0) {
        errno = savedErrno;
        return false;
    }
    for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry; entry = CMSG_NXTHDR(&message, entry)) {
        if (entry->cmsg_level != IPPROTO_IP || entry->cmsg_type != IP_RECVERR) continue;
        sock_extended_err report{};
        std::memcpy(&report, CMSG_DATA(entry), sizeof(report));
        if (report.ee_origin != SO_EE_ORIGIN_ICMP) continue;
        sockaddr_in offender{};
        const sockaddr* from =
            SO_EE_OFFENDER(reinterpret_cast<sock_extended_err*>(CMSG_DATA(entry)));
        std::memcpy(&offender, from, sizeof(offender));
        sender = offender.sin_addr;
        uint8_t* const icmp = buffer + kIpHeaderLength;
        std::memset(icmp, 0, kIcmpHeaderLength);
        icmp[0] = report.ee_type;
        icmp[1] = report.ee_code;
        received = kIcmpHeaderLength + static_cast<size_t>(length);
        WriteIpHeader(buffer, received, sender);
        received += kIpHeaderLength;
        return true;
    }
    errno = savedErrno;
    return false;
}

}  // namespace net
