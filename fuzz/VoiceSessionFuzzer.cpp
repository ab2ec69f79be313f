// What a voice server sends, through the session's own input path: the bytes
// after the TLS handshake, cut at boundaries the input itself chooses (as TCP
// and TLS records may cut them), go into an unconnected session until it ends
// the connection; then the session is asked what the program asks. Cutting
// the same stream differently must not change what the session makes of it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/UnconnectedSession.h"
#include "voicesdk/session/CMumbleSession.h"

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
    int clients = -1;
    unsigned clientsResult = 0;
    anyID own = 0;
    std::vector<std::string> names;

    bool operator==(const Outcome&) const = default;
};

std::shared_ptr<CMumbleSession> NewSession() {
    CMumbleSession::SSettings settings = UnconnectedSessionSettings();
    CMumbleSession::SVoiceSink sink;
    sink.onVoice = [](uint32_t, uint64_t, const uint8_t*, size_t, bool) { return true; };
    sink.onUserGone = [](uint32_t) {};
    return CMumbleSession::CreateUnconnected(std::move(settings), std::move(sink), nullptr);
}

// pieces: null feeds the stream in one piece.
Outcome Feed(const uint8_t* data, size_t size, Pieces* pieces) {
    std::shared_ptr<CMumbleSession> session = NewSession();
    Require(session != nullptr);
    Outcome outcome;
    for (size_t at = 0; at < size && outcome.error == ERROR_ok;) {
        const size_t piece = pieces ? std::min(pieces->Next(), size - at) : size - at;
        outcome.error = session->OnBytesReceived(data + at, piece);
        at += piece;
    }
    outcome.clientsResult = session->ClientsOnline(outcome.clients);
    if (outcome.clientsResult == ERROR_ok) Require(outcome.clients >= 0);
    if (session->OwnClientId(outcome.own) == ERROR_ok) Require(outcome.own != 0);
    for (anyID id : {anyID{0}, anyID{1}, anyID{2}, outcome.own}) {
        std::string name;
        if (session->ClientName(id, name) == ERROR_ok) outcome.names.push_back(name);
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
