// What a voice server sends, as the client reads it: the input is the byte
// stream after the TLS handshake. It is cut into frames twice, in one piece
// and in small pieces, which must give the same frames; every frame then goes
// to the server's state as the session hands it over (user and channel lists,
// voice packets, refusals) until one of them ends the connection, and the
// state is asked what a program would ask. The same bytes also go through the voice-packet
// parser and the varint reader directly, with round-trip checks.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/ServerStateInput.h"
#include "voicesdk/session/CServerState.h"
#include "voicesdk/session/Nickname.h"
#include "voicesdk/wire/CMumbleFraming.h"
#include "voicesdk/wire/Varint.h"
#include "voicesdk/wire/VoicePacket.h"

using namespace voicesdk;

namespace {

using Frames = std::vector<std::pair<uint16_t, std::vector<uint8_t>>>;

// The fuzzer's result: checks that must never fail end the run with abort().
void Require(bool condition) {
    if (!condition) std::abort();
}

// Frames of the stream appended in pieces of `piece` bytes; the stream ends
// at the first frame too long to hold.
Frames CutFrames(const uint8_t* data, size_t size, size_t piece) {
    CMumbleFraming framing;
    Frames frames;
    uint16_t type = 0;
    std::vector<uint8_t> payload;
    for (size_t at = 0; at < size; at += piece) {
        framing.Append(data + at, std::min(piece, size - at));
        for (;;) {
            const CMumbleFraming::EResult result = framing.Next(type, payload);
            if (result == CMumbleFraming::EResult::NeedMore) break;
            if (result == CMumbleFraming::EResult::TooLong) return frames;
            Require(payload.size() <= CMumbleFraming::kMaxPayload);
            frames.emplace_back(type, payload);
        }
    }
    return frames;
}

volatile unsigned g_touched = 0;

// What the program asks a connection: clients online, its own id, names.
void AskLikeTheProgram(const CServerState& server) {
    g_touched = g_touched + static_cast<unsigned>(server.UserCount());
    const std::optional<uint16_t> own = server.OwnClientId();
    if (own) Require(*own != 0);
    for (anyID id : {anyID{0}, anyID{1}, anyID{2}, own.value_or(anyID{0})}) {
        if (const std::optional<std::string> name = server.ClientName(id, "client"))
            g_touched = g_touched + static_cast<unsigned>(name->size());
    }
}

void HandleStream(const uint8_t* data, size_t size) {
    const Frames whole = CutFrames(data, size, size == 0 ? 1 : size);
    Require(CutFrames(data, size, 7) == whole);
    CServerState server(Nickname::OnServer("client", ""));
    for (const auto& [type, payload] : whole) {
        if (ServerStateInput::Apply(server, type, payload) != ERROR_ok) break;
    }
    AskLikeTheProgram(server);
    for (uint32_t session : server.Clear()) g_touched = g_touched + session;
}

void ParseVoicePacket(const uint8_t* data, size_t size) {
    VoicePacket::SOpus packet;
    if (VoicePacket::ParseFromServer(data, size, packet) != VoicePacket::EParse::Opus) return;
    Require(packet.payload >= data && packet.size <= size &&
            packet.payload + packet.size <= data + size);
    Require(packet.size <= VoicePacket::kOpusSizeMask);
    const std::vector<uint8_t> built =
        VoicePacket::BuildOpus(packet.sequence, packet.payload, packet.size, packet.terminator);
    Require(!built.empty());
}

// Every value read must encode to bytes that read back as the same value.
void ReadVarints(const uint8_t* data, size_t size) {
    size_t pos = 0;
    int64_t value = 0;
    while (pos < size && Varint::Read(data, size, pos, value)) {
        std::vector<uint8_t> encoded;
        Varint::Append(value, encoded);
        size_t back = 0;
        int64_t again = 0;
        Require(Varint::Read(encoded.data(), encoded.size(), back, again));
        Require(again == value && back == encoded.size());
    }
    Require(pos <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HandleStream(data, size);
    ParseVoicePacket(data, size);
    ReadVarints(data, size);
    return 0;
}
