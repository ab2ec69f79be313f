#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace voicesdk {

// Mumble's legacy voice packet as carried in the control channel's UDPTunnel
// messages. Header byte: codec type in the top 3 bits, target in the low 5.
// From the server: header, varint session, varint sequence, codec data. From a
// client the session is left out. Opus data: varint size (bit 0x2000 marks the
// last frame of a talk spurt), then the Opus frame, then optional positional
// audio that this library ignores.
namespace VoicePacket {

enum class ECodec : uint8_t { CeltAlpha = 0, Ping = 1, Speex = 2, CeltBeta = 3, Opus = 4 };
enum class EParse { Opus, Ignored, Malformed };

constexpr uint8_t kTargetNormalTalking = 0;
// The server sends such a packet back to its sender only.
constexpr uint8_t kTargetServerLoopback = 31;
constexpr uint64_t kTerminatorBit = 0x2000;
constexpr uint64_t kOpusSizeMask = 0x1FFF;
// A voice packet's sequence number counts 10 ms of sound per step.
constexpr int kMsPerSequenceStep = 10;

// A parsed Opus packet. `payload` points into the buffer given to Parse.
struct SOpus {
    uint8_t target = 0;
    uint32_t session = 0;
    uint64_t sequence = 0;
    const uint8_t* payload = nullptr;
    size_t size = 0;
    bool terminator = false;
};

// Reads a packet the server relayed from another user. Other codecs and
// voice pings are Ignored; truncated or inconsistent packets are Malformed.
EParse ParseFromServer(const uint8_t* data, size_t size, SOpus& packet);

// Builds the packet a client sends for one Opus frame (to normal talking
// unless told otherwise); empty when the frame is longer than the size
// field can tell.
std::vector<uint8_t> BuildOpus(uint64_t sequence, const uint8_t* frame, size_t size,
                               bool terminator, uint8_t target = kTargetNormalTalking);

}  // namespace VoicePacket

}  // namespace voicesdk
