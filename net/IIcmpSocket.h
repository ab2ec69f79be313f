#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

namespace net {

// One ICMP socket as the echo probe sees it. Whatever the kernel hands out,
// every datagram received is presented with a 20-byte IPv4 header in front of
// the ICMP message, as a raw socket delivers it.
class IIcmpSocket {
public:
    // Interrupted: the probe's clock was interrupted during the wait.
    enum class EReceiveStatus { Datagram, Timeout, Failed, Interrupted };

    virtual ~IIcmpSocket() = default;

    // The identifier that replies to this socket carry in bytes 24 and 25 of a
    // received datagram (read little-endian), given the one the probe put into
    // its request. A raw socket sends the request unchanged; a datagram socket
    // has the kernel put its own identifier in.
    virtual uint16_t ReplyIdentifier(uint16_t requestIdentifier) const = 0;

    virtual void SetReceiveTimeout(int milliseconds) = 0;

    // False when the request could not be sent.
    virtual bool SendTo(const uint8_t* request, size_t length, const in_addr& destination) = 0;

    // Waits for one datagram (at most the receive time-out). On Datagram,
    // `received` holds its length (at most `capacity`) and `sender` its source.
    // An ICMP error report about the probe's own request counts as a datagram
    // of the report's type, from the host that sent it.
    virtual EReceiveStatus ReceiveFrom(uint8_t* buffer, size_t capacity, size_t& received,
                                       in_addr& sender) = 0;
};

}  // namespace net
