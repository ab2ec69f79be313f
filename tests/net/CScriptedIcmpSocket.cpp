/*
 * Plays the network for the probe's tests: sends are written to a record, and receives are
 * answered from a script that also moves the manual clock. Record and clock are held by reference,
 * so they must outlive the socket, and the test can read them once the probe has released it.
 * Nothing here really waits.
 */
#include "tests/net/CScriptedIcmpSocket.h"

#include <algorithm>
#include <cstring>

CScriptedIcmpSocket::CScriptedIcmpSocket(SocketRecord& record, CManualClock& clock,
                                         std::deque<ScriptedReceive> script, int failingSend,
                                         int kernelIdentifier)
    : m_Record(record),
      m_Clock(clock),
      m_Script(std::move(script)),
      m_nFailingSend(failingSend),
      m_nKernelIdentifier(kernelIdentifier) {
    ++m_Record.opened;
}

CScriptedIcmpSocket::~CScriptedIcmpSocket() { ++m_Record.closed; }

uint16_t CScriptedIcmpSocket::ReplyIdentifier(uint16_t requestIdentifier) const {
    return m_nKernelIdentifier < 0 ? requestIdentifier : static_cast<uint16_t>(m_nKernelIdentifier);
}

void CScriptedIcmpSocket::SetReceiveTimeout(int milliseconds) {
    m_Record.receiveTimeoutMs = milliseconds;
}

bool CScriptedIcmpSocket::SendTo(const uint8_t* request, size_t length, const in_addr&) {
    // The count is taken before the request is added, so index 2 fails the third send, and -1
    // matches none. A failed request is still recorded.
    const bool fails = static_cast<int>(m_Record.sent.size()) == m_nFailingSend;
    m_Record.sent.emplace_back(request, request + length);
    m_Record.sentAtTick.push_back(m_Clock.TickCount());
    return !fails;
}

net::IIcmpSocket::EReceiveStatus CScriptedIcmpSocket::ReceiveFrom(uint8_t* buffer, size_t capacity,
                                                                  size_t& received,
                                                                  in_addr& sender) {
    // Buffer, length and sender stay as they were on this path.
    if (m_Script.empty()) {
        m_Clock.Advance(1000);
        return EReceiveStatus::Timeout;
    }
    const ScriptedReceive next = m_Script.front();
    m_Script.pop_front();
    m_Clock.Advance(next.delayMs);
    received = std::min(capacity, next.datagram.size());
    // An entry without a datagram may have a null data pointer, which must not go to memcpy.
    if (received > 0) std::memcpy(buffer, next.datagram.data(), received);
    sender.s_addr = htonl(0x0A000007);  // 10.0.0.7
    return next.status;
}

std::vector<uint8_t> MakeDatagram(uint8_t type, uint16_t identifier, size_t length) {
    // At least 26 bytes are made so that the writes up to index 25 stay inside; the last resize
    // then cuts to the wanted length. The filler 0x45 also stays in the checksum field, bytes 22
    // and 23.
    std::vector<uint8_t> datagram(std::max<size_t>(length, 26), 0x45);
    // IP version 4 with a header of 5 words, 20 bytes, so the ICMP message starts at index 20.
    // Byte 9 is the protocol, 1 for ICMP.
    datagram[0] = 0x45;
    datagram[9] = 1;
    datagram[20] = type;
    datagram[21] = 0;
    datagram[24] = static_cast<uint8_t>(identifier);
    datagram[25] = static_cast<uint8_t>(identifier >> 8);
    datagram.resize(length);
    return datagram;
}
