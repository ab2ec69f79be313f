// What a voice server sends, through the session's input path: the bytes after
// the TLS handshake, cut at boundaries the input itself chooses (as TCP and TLS
// records may cut them), are framed and handed to the server's state until a
// message ends the connection; then the state is asked what the program asks.
// Cutting the same stream differently must not change what is made of it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/ServerStateInput.h"
#include "voicesdk/session/CServerState.h"
#include "voicesdk/session/Nickname.h"
#include "voicesdk/wire/CMumbleFraming.h"

using namespace voicesdk;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// Piece lengths from a small generator seeded by the input's first bytes:
// mostly short pieces, now and then a long one.
class Pieces {
public:
    explicit Pieces(uint32_t seed) : m_nState(seed | 1u) {}
    size_t Next() {
        m_nState ^= m_nState << 13;
        m_nState ^= m_nState >> 17;
        m_nState ^= m_nState << 5;
        return (m_nState & 7u) == 0 ? 1 + (m_nState >> 8) % 4096 : 1 + (m_nState >> 8) % 16;
    }

private:
    uint32_t m_nState;
};

struct Outcome {
    unsigned error = ERROR_ok;
    size_t clients = 0;
    std::optional<uint16_t> own;
    std::vector<std::string> names;

    bool operator==(const Outcome&) const = default;
};

// The bytes as they arrived, framed and every whole message handled, as the session's network
// thread does with each read; the first message that ends the connection stops it.
unsigned OnBytesReceived(CMumbleFraming& framing, CServerState& server, const uint8_t* data,
                         size_t size) {
    framing.Append(data, size);
    uint16_t type = 0;
    std::vector<uint8_t> payload;
    for (;;) {
        const CMumbleFraming::EResult frame = framing.Next(type, payload);
        if (frame == CMumbleFraming::EResult::NeedMore) return ERROR_ok;
        if (frame == CMumbleFraming::EResult::TooLong) return ERROR_connection_lost;
        if (unsigned error = ServerStateInput::Apply(server, type, payload)) return error;
    }
}

// pieces: null feeds the stream in one piece.
Outcome Feed(const uint8_t* data, size_t size, Pieces* pieces) {
    CMumbleFraming framing;
    CServerState server(Nickname::OnServer("client", ""));
    Outcome outcome;
    for (size_t at = 0; at < size && outcome.error == ERROR_ok;) {
        const size_t piece = pieces ? std::min(pieces->Next(), size - at) : size - at;
        outcome.error = OnBytesReceived(framing, server, data + at, piece);
        at += piece;
    }
    outcome.clients = server.UserCount();
    outcome.own = server.OwnClientId();
    if (outcome.own) Require(*outcome.own != 0);
    for (anyID id : {anyID{0}, anyID{1}, anyID{2}, outcome.own.value_or(anyID{0})}) {
        if (std::optional<std::string> name = server.ClientName(id, "client"))
            outcome.names.push_back(std::move(*name));
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t seed =
        data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
    Pieces pieces(seed);
    const Outcome cut = Feed(data + 4, size - 4, &pieces);
    const Outcome whole = Feed(data + 4, size - 4, nullptr);
    Require(cut == whole);
    return 0;
}
