// Voice datagrams as a server (or someone pretending to be one) sends them, handed to the
// datagram channel as the session's network thread hands them: only authentic, fresh datagrams
// from the server's address are heard; every other one is dropped and counted, and the voice
// goes on. Over a real socket, a stranger's datagrams do not even arrive.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/SilentOpusFrame.h"
#include "voicesdk/transport/CCryptStateOcb2.h"
#include "voicesdk/transport/CUdpVoiceChannel.h"
#include "voicesdk/wire/VoicePacket.h"

using namespace voicesdk;

namespace {

const std::string kKey(16, '\x11');
const std::string kClientNonce(16, '\x22');
const std::string kServerNonce(16, '\x33');

sockaddr_storage Address(const char* ip, uint16_t port) {
    sockaddr_storage storage{};
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    inet_pton(AF_INET, ip, &in->sin_addr);
    return storage;
}

// A relayed Opus packet from session 5 with the given sequence (below 128).
std::vector<uint8_t> RelayedVoice(const std::vector<uint8_t>& frame, uint8_t sequence) {
    std::vector<uint8_t> packet = {0x80, 0x05, sequence, static_cast<uint8_t>(frame.size())};
    packet.insert(packet.end(), frame.begin(), frame.end());
    return packet;
}

class DatagramInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Channel.UseAddress(m_Server, sizeof(sockaddr_in));
        // The keys of the server's CryptSetup; the server encrypts with its nonce and decrypts
        // with ours.
        ASSERT_TRUE(m_Channel.SetKey(kKey, kClientNonce, kServerNonce));
        ASSERT_TRUE(m_ServerCrypt.SetKey(kKey, kServerNonce, kClientNonce));
        m_Frame = SilentOpusFrame(480);
        ASSERT_FALSE(m_Frame.empty());
    }

    std::vector<uint8_t> FromServer(uint8_t sequence) {
        const std::vector<uint8_t> plain = RelayedVoice(m_Frame, sequence);
        return m_ServerCrypt.Encrypt(plain.data(), plain.size());
    }

    // What the session hears of a datagram: the sequence of the Opus voice in it.
    void Deliver(CUdpVoiceChannel& channel, const std::vector<uint8_t>& datagram,
                 const sockaddr_storage& from) {
        std::vector<uint8_t> plain;
        if (channel.Accept(datagram.data(), datagram.size(),
                           reinterpret_cast<const sockaddr*>(&from), sizeof(sockaddr_in),
                           plain) != CUdpVoiceChannel::EDatagram::Voice)
            return;
        VoicePacket::SOpus packet;
        if (VoicePacket::ParseFromServer(plain.data(), plain.size(), packet) ==
            VoicePacket::EParse::Opus)
            m_Heard.push_back(packet.sequence);
    }
    void Deliver(const std::vector<uint8_t>& datagram, const sockaddr_storage& from) {
        Deliver(m_Channel, datagram, from);
    }
    void Deliver(const std::vector<uint8_t>& datagram) { Deliver(datagram, m_Server); }

    sockaddr_storage m_Server = Address("127.0.0.1", 64738);
    CUdpVoiceChannel m_Channel;
    CCryptStateOcb2 m_ServerCrypt;
    std::vector<uint8_t> m_Frame;
    std::vector<uint64_t> m_Heard;
};

TEST_F(DatagramInputTest, HearsAuthenticDatagramsAlsoOutOfOrder) {
    const std::vector<uint8_t> first = FromServer(1);
    const std::vector<uint8_t> second = FromServer(2);
    const std::vector<uint8_t> third = FromServer(3);
    Deliver(first);
    Deliver(third);
    Deliver(second);  // late, still within the window
    EXPECT_EQ(m_Heard, (std::vector<uint64_t>{1, 3, 2}));
    const CUdpVoiceChannel::SCounts counts = m_Channel.Counts();
    EXPECT_EQ(counts.received, 3u);
    EXPECT_EQ(counts.dropped, 0u);
}

TEST_F(DatagramInputTest, DropsAndCountsWhatIsNotAuthenticOrFresh) {
    const std::vector<uint8_t> good = FromServer(1);
    Deliver(good);
    ASSERT_EQ(m_Heard.size(), 1u);

    std::vector<uint8_t> forged = FromServer(2);
    forged.back() ^= 0x01;
    std::vector<uint8_t> forgedTag = FromServer(3);
    forgedTag[1] ^= 0x80;
    const std::vector<uint8_t> fresh = FromServer(4);
    std::vector<uint8_t> truncated(fresh.begin(), fresh.begin() + 6);
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
        sockaddr_storage from;
    };
    const Case cases[] = {
        {"replayed", good, m_Server},
        {"forged body", forged, m_Server},
        {"forged tag", forgedTag, m_Server},
        {"truncated", truncated, m_Server},
        {"header only", std::vector<uint8_t>(fresh.begin(), fresh.begin() + 4), m_Server},
        {"empty", {}, m_Server},
        {"other port", fresh, Address("127.0.0.1", 64739)},
        {"other host", fresh, Address("127.0.0.2", 64738)},
    };
    uint64_t dropped = 0;
    for (const Case& c : cases) {
        Deliver(c.datagram, c.from);
        EXPECT_EQ(m_Channel.Counts().dropped, ++dropped) << c.name;
    }
    EXPECT_EQ(m_Channel.Counts().foreign, 2u);
    EXPECT_EQ(m_Heard.size(), 1u);

    // The voice goes on: the real next packet is heard after all that.
    Deliver(fresh);
    EXPECT_EQ(m_Heard, (std::vector<uint64_t>{1, 4}));
}

TEST_F(DatagramInputTest, NothingIsHeardBeforeTheServerKeyedTheDatagrams) {
    CUdpVoiceChannel unkeyed;
    unkeyed.UseAddress(m_Server, sizeof(sockaddr_in));
    Deliver(unkeyed, FromServer(1), m_Server);
    EXPECT_TRUE(m_Heard.empty());
    EXPECT_EQ(unkeyed.Counts().dropped, 1u);
}

// A UDP socket on 127.0.0.1 (port 0: a free one), or -1.
int BoundSocket(int type, uint16_t port = 0) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    const sockaddr_storage address = Address("127.0.0.1", port);
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(sockaddr_in)) == 0)
        return fd;
    if (fd >= 0) close(fd);
    return -1;
}

uint16_t LocalPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// Over a real socket the kernel keeps out every datagram that is not the
// server's: a stranger's never reaches the channel, not even one that would
// decrypt, and the server's arrives.
TEST_F(DatagramInputTest, TheSocketTakesDatagramsOnlyFromTheServer) {
    const int listener = BoundSocket(SOCK_STREAM);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(listen(listener, 1), 0);
    const sockaddr_storage server = Address("127.0.0.1", LocalPort(listener));
    const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(tcp, reinterpret_cast<const sockaddr*>(&server), sizeof(sockaddr_in)), 0);
    // The server's datagrams come from the port of its TCP listener.
    const int serverUdp = BoundSocket(SOCK_DGRAM, LocalPort(listener));
    const int strangerUdp = BoundSocket(SOCK_DGRAM);
    ASSERT_GE(serverUdp, 0);
    ASSERT_GE(strangerUdp, 0);

    CUdpVoiceChannel channel;
    std::string why;
    ASSERT_TRUE(channel.Open(tcp, why)) << why;
    ASSERT_TRUE(channel.SetKey(kKey, kClientNonce, kServerNonce));
    // Our first ping gives the socket its port, as it does on a connection.
    ASSERT_TRUE(channel.SendPing(1));
    const sockaddr_storage client = Address("127.0.0.1", LocalPort(channel.Fd()));
    const auto sendFrom = [&](int fd, const std::vector<uint8_t>& datagram) {
        return sendto(fd, datagram.data(), datagram.size(), 0,
                      reinterpret_cast<const sockaddr*>(&client), sizeof(sockaddr_in));
    };
    // Loopback queues a datagram at once: the stranger's would wait before the server's.
    ASSERT_GT(sendFrom(strangerUdp, FromServer(1)), 0);
    ASSERT_GT(sendFrom(serverUdp, FromServer(2)), 0);
    pollfd readable{channel.Fd(), POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 5000), 1);
    std::vector<CUdpVoiceChannel::EDatagram> kinds;
    std::vector<uint8_t> plain;
    CUdpVoiceChannel::EDatagram kind{};
    for (int turn = 0; turn < 4 && channel.Receive(plain, kind); ++turn) kinds.push_back(kind);
    EXPECT_EQ(kinds, std::vector<CUdpVoiceChannel::EDatagram>{CUdpVoiceChannel::EDatagram::Voice});
    const CUdpVoiceChannel::SCounts counts = channel.Counts();
    EXPECT_EQ(counts.received, 1u);
    EXPECT_EQ(counts.dropped, 0u);
    EXPECT_EQ(counts.foreign, 0u);
    channel.Close();
    for (const int fd : {listener, tcp, serverUdp, strangerUdp}) close(fd);
}

}  // namespace
