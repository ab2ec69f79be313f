#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "voicesdk/wire/MumbleMessageType.h"

namespace voicesdk {

// The control channel's framing: every message is a 2-byte type and a 4-byte
// payload length, both big-endian, followed by the payload. The reader side
// collects bytes as they arrive and hands out whole frames; it refuses a
// length above kMaxPayload, so a broken or hostile peer can never make it
// hold more than kMaxPayload + kHeaderSize bytes plus one read's worth.
class CMumbleFraming {
public:
    static constexpr size_t kHeaderSize = 6;
    // Murmur's own messages stay far below this (texts and images above 128
    // bytes are sent as hashes); 1 MiB leaves room for long welcome texts.
    static constexpr uint32_t kMaxPayload = 1u << 20;

    enum class EResult { NeedMore, Frame, TooLong };

    // One framed message ready to write.
    static std::vector<uint8_t> Frame(EMumbleMessage type, const uint8_t* payload, size_t size);

    // Appends received bytes. Call Next() until it returns NeedMore before
    // appending again, which keeps the buffer bounded.
    void Append(const uint8_t* data, size_t size);

    // Takes the next whole frame out of the buffer. TooLong is final: the
    // stream cannot be resynchronised and the connection must be dropped.
    EResult Next(uint16_t& type, std::vector<uint8_t>& payload);

private:
    std::vector<uint8_t> m_Buffer;
    size_t m_nConsumed = 0;  // bytes at the front already handed out
    bool m_bBroken = false;
};

}  // namespace voicesdk
