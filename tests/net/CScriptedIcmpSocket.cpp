#include "tests/net/CScriptedIcmpSocket.h"

#include <algorithm>
#include <cstring>

CScriptedIcmpSocket::CScriptedIcmpSocket(SocketRecord& record, CManualClock& clock,
                                         std::deque<ScriptedReceive> script, int failingSend,
                                         int kernelIdentifier)
    : m_record(record),
      m_clock(clock),
      m_script(std::move(script)),
      m_failingSend(failingSend),
      m_kernelIdentifier(kernelIdentifier) {
    ++m_record.opened;
}

CScriptedIcmpSocket::~CScriptedIcmpSocket() { ++m_record.closed; }

uint16_t CScriptedIcmpSocket::ReplyIdentifier(uint16_t requestIdentifier) const {
    return m_kernelIdentifier < 0 ? requestIdentifier : static_cast<uint16_t>(m_kernelIdentifier);
}

void CScriptedIcmpSocket::SetReceiveTimeout(int milliseconds) {
    m_record.receiveTimeoutMs = milliseconds;
}

bool CScriptedIcmpSocket::SendTo(const uint8_t* request, size_t length, const in_addr&) {
    const bool fails = static_cast<int>(m_record.sent.size()) == m_failingSend;
    m_record.sent.emplace_back(request, request + length);
    m_record.sentAtTick.push_back(m_clock.TickCount());
    return !fails;
}

net::IIcmpSocket::EReceiveStatus CScriptedIcmpSocket::ReceiveFrom(uint8_t* buffer, size_t capacity,
                                                                  size_t& received,
                                                                  in_addr& sender) {
    if (m_script.empty()) {
        m_clock.Advance(1000);
        return EReceiveStatus::Timeout;
    }
    const ScriptedReceive next = m_script.front();
    m_script.pop_front();
    m_clock.Advance(next.delayMs);
    received = std::min(capacity, next.datagram.size());
    if (received > 0) std::memcpy(buffer, next.datagram.data(), received);
    sender.s_addr = htonl(0x0A000007);  // 10.0.0.7
    return next.status;
}

std::vector<uint8_t> MakeDatagram(uint8_t type, uint16_t identifier, size_t length) {
    std::vector<uint8_t> datagram(std::max<size_t>(length, 26), 0x45);
    datagram[0] = 0x45;
    datagram[9] = 1;
    datagram[20] = type;
    datagram[21] = 0;
    datagram[24] = static_cast<uint8_t>(identifier);
    datagram[25] = static_cast<uint8_t>(identifier >> 8);
    datagram.resize(length);
    return datagram;
}
