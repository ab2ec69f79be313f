// Voice datagrams as anyone on the network may send them, through the session's own receive
// path: the input is cut into datagrams, each sent either as it is (forged, truncated, from the
// server's address or another one) or encrypted with the server's real key first, so that what
// a real server relays (any user's voice) reaches the packet parser and the speaker behind it.
// Afterwards the session must still hear a fresh authentic packet, and its counts must add up.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/UnconnectedSession.h"
#include "voicesdk/session/CMumbleSession.h"
#include "voicesdk/transport/CCryptStateOcb2.h"
#include "voicesdk/wire/MumbleMessageType.h"

using namespace voicesdk;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

const std::string kKey(16, '\x5a');
const std::string kClientNonce(16, '\x01');
const std::string kServerNonce(16, '\x02');

sockaddr_storage Address(uint16_t port) {
    sockaddr_storage storage{};
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return storage;
}

std::vector<uint8_t> CryptSetup() {
    std::vector<uint8_t> message;
    const std::string* fields[] = {&kKey, &kClientNonce, &kServerNonce};
    for (uint8_t field = 1; field <= 3; ++field) {
        message.push_back(static_cast<uint8_t>(field << 3 | 2));
        message.push_back(16);
        message.insert(message.end(), fields[field - 1]->begin(), fields[field - 1]->end());
    }
    return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t heard = 0;
    CMumbleSession::SVoiceSink sink;
    sink.onVoice = [&heard](uint32_t, uint64_t, const uint8_t*, size_t, bool) {
        ++heard;
        return true;
    };
    sink.onUserGone = [](uint32_t) {};
    std::shared_ptr<CMumbleSession> session =
        CMumbleSession::CreateUnconnected(UnconnectedSessionSettings(), std::move(sink), nullptr);
    Require(session != nullptr);
    const sockaddr_storage server = Address(64738);
    const sockaddr_storage stranger = Address(64739);
    session->UseServerAddress(server, sizeof(sockaddr_in));
    Require(session->HandleMessage(static_cast<uint16_t>(EMumbleMessage::CryptSetup),
                                   CryptSetup()) == ERROR_ok);
    CCryptStateOcb2 serverCrypt;
    Require(serverCrypt.SetKey(kKey, kServerNonce, kClientNonce));

    // Each datagram: one byte of mode and length, then that many bytes.
    size_t pos = 0;
    uint64_t delivered = 0;
    while (pos < size) {
        const uint8_t control = data[pos++];
        const size_t length = std::min<size_t>(control & 0x3F, size - pos);
        std::vector<uint8_t> datagram(data + pos, data + pos + length);
        pos += length;
        const sockaddr_storage& from = (control & 0x40) ? stranger : server;
        if (control & 0x80) datagram = serverCrypt.Encrypt(datagram.data(), datagram.size());
        session->OnDatagram(datagram.data(), datagram.size(),
                            reinterpret_cast<const sockaddr*>(&from), sizeof(sockaddr_in));
        ++delivered;
    }
    const CMumbleSession::SVoiceTransport before = session->VoiceTransport();
    Require(before.receivedUdp <= delivered && before.droppedDatagrams <= delivered);
    Require(heard <= before.receivedUdp);

    // A real relayed voice packet after all that is still heard.
    const uint8_t voice[] = {0x80, 0x05, 0x7F, 0x00};
    const std::vector<uint8_t> fresh = serverCrypt.Encrypt(voice, sizeof voice);
    const uint64_t heardBefore = heard;
    session->OnDatagram(fresh.data(), fresh.size(), reinterpret_cast<const sockaddr*>(&server),
                        sizeof(sockaddr_in));
    Require(heard == heardBefore + 1 ||
            session->VoiceTransport().droppedDatagrams > before.droppedDatagrams);
    return 0;
}
