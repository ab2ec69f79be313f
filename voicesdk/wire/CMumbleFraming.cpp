/*
 * Writes and reads length-prefixed control messages. Frame builds one for sending. On the
 * receiving side Append gathers bytes in whatever pieces they arrive, and Next cuts complete
 * frames from the front, moving an offset instead of shifting the buffer each time. An oversized
 * length sets a lasting broken state in which Append ignores its input.
 */
#include "voicesdk/wire/CMumbleFraming.h"

namespace voicesdk {

std::vector<uint8_t> CMumbleFraming::Frame(EMumbleMessage type, const uint8_t* payload,
                                           size_t size) {
    const auto typeNumber = static_cast<uint16_t>(type);
    const auto length = static_cast<uint32_t>(size);
    std::vector<uint8_t> frame;
    frame.reserve(kHeaderSize + size);
    frame.push_back(static_cast<uint8_t>(typeNumber >> 8));
    frame.push_back(static_cast<uint8_t>(typeNumber));
    // Most significant byte first: a length of 300 goes out as 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.push_back(static_cast<uint8_t>(length >> shift));
    if (size > 0) frame.insert(frame.end(), payload, payload + size);
    return frame;
}

void CMumbleFraming::Append(const uint8_t* data, size_t size) {
    if (m_bBroken || size == 0) return;
    // Drop what was handed out before growing, so the buffer never keeps
    // consumed frames around.
    if (m_nConsumed > 0) {
        m_Buffer.erase(m_Buffer.begin(),
                       m_Buffer.begin() + static_cast<std::ptrdiff_t>(m_nConsumed));
        m_nConsumed = 0;
    }
    m_Buffer.insert(m_Buffer.end(), data, data + size);
}

CMumbleFraming::EResult CMumbleFraming::Next(uint16_t& type, std::vector<uint8_t>& payload) {
    if (m_bBroken) return EResult::TooLong;
    const size_t available = m_Buffer.size() - m_nConsumed;
    if (available < kHeaderSize) return EResult::NeedMore;
    const uint8_t* header = m_Buffer.data() + m_nConsumed;
    const uint32_t length = (static_cast<uint32_t>(header[2]) << 24) |
                            (static_cast<uint32_t>(header[3]) << 16) |
                            (static_cast<uint32_t>(header[4]) << 8) | header[5];
    // Tested as soon as the header is in, before waiting for the payload, so an excessive length
    // is never buffered towards.
    if (length > kMaxPayload) {
        m_bBroken = true;
        m_Buffer.clear();
        m_Buffer.shrink_to_fit();
        m_nConsumed = 0;
        return EResult::TooLong;
    }
    // Nothing is consumed here, so the same header is read again on the next call.
    if (available - kHeaderSize < length) return EResult::NeedMore;
    type = static_cast<uint16_t>((header[0] << 8) | header[1]);
    payload.assign(header + kHeaderSize, header + kHeaderSize + length);
    m_nConsumed += kHeaderSize + length;
    if (m_nConsumed == m_Buffer.size()) {
        m_Buffer.clear();
        m_nConsumed = 0;
    }
    return EResult::Frame;
}

}  // namespace voicesdk
