// Voice datagrams as anyone on the network may send them, through the receive path of the
// session's network thread: the input is cut into datagrams, each handed to the datagram channel
// either as it is (forged, truncated, from the server's address or another one) or encrypted
// with the server's real key first, so that what a real server relays (any user's voice) reaches
// the packet parser; what the channel makes of each goes to the voice route. Afterwards a fresh
// authentic packet must still be heard, and the counts must add up.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "voicesdk/session/CVoiceRoute.h"
#include "voicesdk/transport/CCryptStateOcb2.h"
#include "voicesdk/transport/CUdpVoiceChannel.h"
#include "voicesdk/wire/VoicePacket.h"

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

// One datagram from `from` as the network thread takes it at `nowMs`: checked and decrypted by
// the channel, told to the route, and voice parsed. True when voice was heard.
bool Deliver(CUdpVoiceChannel& channel, CVoiceRoute& route, const std::vector<uint8_t>& datagram,
             const sockaddr_storage& from, int64_t nowMs) {
    std::vector<uint8_t> plain;
    switch (channel.Accept(datagram.data(), datagram.size(),
                           reinterpret_cast<const sockaddr*>(&from), sizeof(sockaddr_in), plain)) {
        case CUdpVoiceChannel::EDatagram::Echo:
            route.OnEcho(nowMs);
            break;
        case CUdpVoiceChannel::EDatagram::Voice: {
            route.OnVoiceDatagram(nowMs);
            VoicePacket::SOpus packet;
            if (VoicePacket::ParseFromServer(plain.data(), plain.size(), packet) !=
                VoicePacket::EParse::Opus)
                break;
            Require(packet.payload + packet.size <= plain.data() + plain.size());
            route.CountReceived(true);
            route.UpdatePath(nowMs);
            return true;
        }
        case CUdpVoiceChannel::EDatagram::Undecryptable:
            route.OnDecryptFailed(nowMs);
            break;
        case CUdpVoiceChannel::EDatagram::Dropped:
            break;
    }
    route.UpdatePath(nowMs);
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CUdpVoiceChannel channel;
    CVoiceRoute route(CVoiceRoute::SCallbacks{
        [](int percent) { Require(percent >= 0 && percent <= 100); }, [](bool) {}});
    const sockaddr_storage server = Address(64738);
    const sockaddr_storage stranger = Address(64739);
    channel.UseAddress(server, sizeof(sockaddr_in));
    Require(channel.SetKey(kKey, kClientNonce, kServerNonce));
    route.OnKeyed(0);
    CCryptStateOcb2 serverCrypt;
    Require(serverCrypt.SetKey(kKey, kServerNonce, kClientNonce));

    // Each datagram: one byte of mode and length, then that many bytes; each a millisecond on.
    size_t pos = 0;
    uint64_t delivered = 0;
    uint64_t heard = 0;
    while (pos < size) {
        const uint8_t control = data[pos++];
        const size_t length = std::min<size_t>(control & 0x3F, size - pos);
        std::vector<uint8_t> datagram(data + pos, data + pos + length);
        pos += length;
        const sockaddr_storage& from = (control & 0x40) ? stranger : server;
        if (control & 0x80) datagram = serverCrypt.Encrypt(datagram.data(), datagram.size());
        ++delivered;
        if (Deliver(channel, route, datagram, from, static_cast<int64_t>(delivered))) ++heard;
    }
    const CUdpVoiceChannel::SCounts before = channel.Counts();
    Require(before.received <= delivered && before.dropped <= delivered);
    Require(before.received + before.dropped == delivered);
    Require(heard == route.Counts().receivedUdp && heard <= before.received);

    // A real relayed voice packet after all that is still heard.
    const uint8_t voice[] = {0x80, 0x05, 0x7F, 0x00};
    const std::vector<uint8_t> fresh = serverCrypt.Encrypt(voice, sizeof voice);
    const bool heardFresh =
        Deliver(channel, route, fresh, server, static_cast<int64_t>(delivered + 1));
    Require(heardFresh || channel.Counts().dropped > before.dropped);
    return 0;
}
