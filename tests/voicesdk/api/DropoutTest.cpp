// A listener of the voice library behind a link that goes dead both ways (nftables drops every
// TCP segment and UDP datagram silently) and comes back. murmurd and a talker run in the server
// namespace of a LossyLink, the library's threads in the client one: the test's thread enters
// each namespace (setns) before it starts what belongs there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "LossyLink.h"
#include "MurmurServer.h"
#include "RawMumbleClient.h"
#include "SdkEvents.h"
#include "SdkFixture.h"
#include "WaitUntil.h"

namespace {
using std::chrono::seconds;

// `space` is the file that stands for the namespace (LossyLink::Namespace).
bool EnterNamespace(const std::string& space) {
    const int fd = open(space.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool entered = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return entered;
}

VoiceTransportCounts Counts(uint64 handler) {
    VoiceTransportCounts counts{};
    ts3client_getVoiceTransportCounts(handler, &counts);
    return counts;
}

class Dropout : public SdkFixture {
protected:
    void SetUp() override {
        m_nHome = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (getuid() != 0 || m_nHome < 0) GTEST_SKIP() << "needs root for network namespaces";
        if (!m_Link.Start()) GTEST_SKIP() << "no network namespaces here: " << m_Link.Output();
        SdkFixture::SetUp();
    }
    void TearDown() override {
        SdkFixture::TearDown();
        m_pTalker.reset();
        m_pServer.reset();
        if (m_nHome >= 0) {
            setns(m_nHome, CLONE_NEWNET);
            close(m_nHome);
        }
        m_Link.Stop();
    }
    // murmurd and a talker in the server namespace, then the listener in the client one.
    uint64 StartRig(int murmurTimeoutSeconds) {
        if (!EnterNamespace(m_Link.Namespace(LossyLink::ESide::Server))) return 0;
        MurmurServer::SOptions options;
        options.host = "0.0.0.0";
        options.timeoutSeconds = murmurTimeoutSeconds;
        m_pServer = std::make_unique<MurmurServer>(options);
        if (!m_pServer->Start()) return 0;
        m_pTalker = std::make_unique<RawMumbleClient>();
        if (!m_pTalker->Connect(m_pServer->Port(), m_pServer->Password(), "talker", 10000))
            return 0;
        if (!EnterNamespace(m_Link.Namespace(LossyLink::ESide::Client))) return 0;
        uint64 handler = 0;
        if (ts3client_spawnNewServerConnectionHandler(0, &handler) != ERROR_ok) return 0;
        char* identity = nullptr;
        if (ts3client_createIdentity(&identity) != ERROR_ok) return 0;
        const std::string host = m_Link.ServerAddress();
        const unsigned started =
            ts3client_startConnection(handler, identity, host.c_str(), m_pServer->Port(), "client",
                                      nullptr, "", m_pServer->Password().c_str());
        ts3client_freeMemory(identity);
        if (started != ERROR_ok || !WaitEstablished(handler)) return 0;
        // Voice on UDP both ways before the dropout.
        if (!WaitUntil([&] { return Counts(handler).udpActive == 1; }, 15000)) return 0;
        return handler;
    }
    // A few voice packets from the talker, through its control connection.
    void Talk(uint64_t& sequence) {
        for (int i = 0; i < 5; ++i) {
            std::vector<uint8_t> packet{0x80};  // Opus, normal talking
            packet.push_back(static_cast<uint8_t>(sequence++ & 0x7F));
            packet.push_back(0x01);  // one byte of Opus payload, no terminator
            packet.push_back(0xF8);
            m_pTalker->SendVoicePacket(packet);
        }
    }
    // Talks until a voice datagram from the server has come in, at most `timeoutMs`.
    bool VoiceDatagramArrives(uint64 handler, uint64_t& sequence, int timeoutMs) {
        const uint64 before = Counts(handler).receivedUdp;
        return WaitUntil(
            [&] {
                Talk(sequence);
                return Counts(handler).receivedUdp > before;
            },
            timeoutMs);
    }
    bool Drop(bool dropped) { return m_Link.Drop("udp", dropped) && m_Link.Drop("tcp", dropped); }

    int m_nHome = -1;
    LossyLink m_Link;
    std::unique_ptr<MurmurServer> m_pServer;
    std::unique_ptr<RawMumbleClient> m_pTalker;
};

// A dropout of 3 s keeps the session, and the path monitor keeps voice on UDP all through it
// (the tunnel is as dead). With UDP let through again and TCP still dropped, the talker's voice
// arrives as datagrams; once TCP is back too the same session goes on, never reconnected.
TEST_F(Dropout, AShortDropoutKeepsTheSessionAndUdpVoiceComesFirst) {
    const uint64 handler = StartRig(0);
    ASSERT_NE(handler, 0u) << m_Link.Output() << (m_pServer ? m_pServer->Output() : "");
    SdkEvents::Instance().Clear();
    const uint32_t silences = Counts(handler).udpSilences;
    ASSERT_TRUE(Drop(true)) << m_Link.Output();
    // The dropout lasts until the library has found UDP silent twice (the second after the
    // tunnel's probe went unanswered), about 4 s, and is well within the control connection's
    // silence limit. Voice must not have left UDP meanwhile.
    bool left = false;
    const bool noticed = WaitUntil(
        [&] {
            const VoiceTransportCounts counts = Counts(handler);
            left = left || counts.udpActive != 1;
            return counts.udpSilences >= silences + 2;
        },
        15000, 50);
    ASSERT_TRUE(noticed) << "the library never found UDP silent";
    EXPECT_FALSE(left) << "moved into a dead tunnel";
    ASSERT_TRUE(m_Link.Drop("udp", false));
    uint64_t sequence = 0;
    EXPECT_TRUE(VoiceDatagramArrives(handler, sequence, 10000))
        << "no voice datagram while TCP was still dropped";
    ASSERT_TRUE(m_Link.Drop("tcp", false));
    // A second talker's arrival reaches the listener only through its control connection.
    RawMumbleClient second;
    ASSERT_TRUE(EnterNamespace(m_Link.Namespace(LossyLink::ESide::Server)));
    ASSERT_TRUE(second.Connect(m_pServer->Port(), m_pServer->Password(), "second", 10000));
    EXPECT_EQ(WaitForCount(handler, 3, seconds(40)), 3);
    for (const auto& [status, error] : SdkEvents::Instance().Statuses(handler))
        EXPECT_NE(status, STATUS_CONNECTING) << "reconnected after a short dropout: " << error;
}

// A dropout longer than murmur's timeout: murmur drops the user, the library gives the silent
// connection up and keeps trying, and once the link is back the same handler is established
// again on its own, the server's old session replaced (two users: the talker and us).
TEST_F(Dropout, ADropoutPastTheServersTimeoutIsResumedByTheLibrary) {
    const uint64 handler = StartRig(10);
    ASSERT_NE(handler, 0u) << m_Link.Output() << (m_pServer ? m_pServer->Output() : "");
    SdkEvents::Instance().Clear();
    ASSERT_TRUE(Drop(true)) << m_Link.Output();
    const auto lost = SdkEvents::Instance().WaitForStatus(handler, STATUS_CONNECTING, seconds(40));
    const bool dropped =
        WaitUntil([&] { return m_pServer->Output().find("Timeout") != std::string::npos; }, 40000);
    ASSERT_TRUE(Drop(false)) << m_Link.Output();
    ASSERT_TRUE(lost.has_value()) << "the library did not resume";
    EXPECT_EQ(*lost, static_cast<unsigned>(ERROR_connection_lost));
    EXPECT_TRUE(dropped) << m_pServer->Output();
    EXPECT_TRUE(WaitEstablished(handler, seconds(20)));
    EXPECT_EQ(WaitForCount(handler, 2, seconds(20)), 2);
}

// The bidder's address is replaced while the talker talks, as when Wi-Fi gives way to a cable:
// the connection from the old address never hears the server again. The library sees its
// address gone, resumes on the same handler from the new one, and the talker's voice comes in
// as datagrams again.
TEST_F(Dropout, AChangedAddressIsResumedAndPlaysAgain) {
    const uint64 handler = StartRig(0);
    ASSERT_NE(handler, 0u) << m_Link.Output() << (m_pServer ? m_pServer->Output() : "");
    uint64_t sequence = 0;
    ASSERT_TRUE(VoiceDatagramArrives(handler, sequence, 10000));
    SdkEvents::Instance().Clear();
    const std::string old = m_Link.ClientAddress();
    ASSERT_TRUE(m_Link.ReplaceClientAddress(7)) << m_Link.Output();
    const auto changed = std::chrono::steady_clock::now();
    const auto lost = SdkEvents::Instance().WaitForStatus(handler, STATUS_CONNECTING, seconds(20));
    ASSERT_TRUE(lost.has_value()) << "the connection from " << old << " was kept";
    EXPECT_EQ(*lost, static_cast<unsigned>(ERROR_connection_lost));
    ASSERT_TRUE(WaitEstablished(handler, seconds(20)));
    EXPECT_EQ(WaitForCount(handler, 2, seconds(20)), 2);
    EXPECT_TRUE(VoiceDatagramArrives(handler, sequence, 15000))
        << "no voice datagram from the new address";
    std::printf("voice back %lld ms after the address changed\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - changed)
                                           .count()));
    EXPECT_EQ(Counts(handler).udpActive, 1);
}

}  // namespace
