/*
 * Translates between raw voice packet bytes and their fields, with Varint handling the numbers
 * after the header byte. Parsing checks each field before using it and fills the result only once
 * the whole packet has passed; building writes the same layout without a session.
 */
#include "voicesdk/wire/VoicePacket.h"

#include "voicesdk/wire/Varint.h"

namespace voicesdk {

VoicePacket::EParse VoicePacket::ParseFromServer(const uint8_t* data, size_t size, SOpus& packet) {
    if (size < 1) return EParse::Malformed;
    const uint8_t header = data[0];
    const auto codec = static_cast<ECodec>(header >> 5);
    if (codec != ECodec::Opus) {
        // Codec types 5..7 are not defined; the others are valid but unused here.
        return (header >> 5) > static_cast<uint8_t>(ECodec::Opus) ? EParse::Malformed
                                                                  : EParse::Ignored;
    }
    size_t pos = 1;
    int64_t session = 0, sequence = 0, opusHeader = 0;
    // Varints are signed 64-bit, so the range is checked before the cast to 32 bits could silently
    // truncate it.
    if (!Varint::Read(data, size, pos, session) || session < 0 || session > UINT32_MAX)
        return EParse::Malformed;
    if (!Varint::Read(data, size, pos, sequence) || sequence < 0) return EParse::Malformed;
    if (!Varint::Read(data, size, pos, opusHeader) || opusHeader < 0 ||
        opusHeader > static_cast<int64_t>(kOpusSizeMask | kTerminatorBit))
        return EParse::Malformed;
    const size_t frameSize = static_cast<size_t>(opusHeader) & kOpusSizeMask;
    // Read never moves pos beyond size, so this cannot wrap. A frame shorter than the remainder is
    // accepted, which lets trailing data through.
    if (frameSize > size - pos) return EParse::Malformed;
    packet.target = header & 0x1F;
    packet.session = static_cast<uint32_t>(session);
    packet.sequence = static_cast<uint64_t>(sequence);
    // Borrowed, not copied: the caller's buffer must outlive any use of the payload.
    packet.payload = data + pos;
    packet.size = frameSize;
    packet.terminator = (static_cast<uint64_t>(opusHeader) & kTerminatorBit) != 0;
    return EParse::Opus;
}

std::vector<uint8_t> VoicePacket::BuildOpus(uint64_t sequence, const uint8_t* frame, size_t size,
                                            bool terminator, uint8_t target) {
    std::vector<uint8_t> packet;
    if (size > kOpusSizeMask) return packet;  // no Opus frame is that long
    packet.reserve(size + 8);
    packet.push_back(
        static_cast<uint8_t>(static_cast<uint8_t>(ECodec::Opus) << 5 | (target & 0x1F)));
    Varint::Append(static_cast<int64_t>(sequence), packet);
    // Size and flag share one number: 100 bytes with the terminator give 0x2064, encoded as 0xA0
    // 0x64. The size check above keeps the length out of the flag bit.
    Varint::Append(static_cast<int64_t>(size | (terminator ? kTerminatorBit : 0)), packet);
    // An empty frame yields a packet of headers alone, and frame is not touched.
    if (size > 0) packet.insert(packet.end(), frame, frame + size);
    return packet;
}

}  // namespace voicesdk
