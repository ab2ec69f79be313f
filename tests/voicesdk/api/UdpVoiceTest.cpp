// Voice between two connections through a real murmur while UDP is blocked and let through
// again by nftables. Each case runs in a network namespace of its own (the test process
// unshares one before it starts anything), so the rules touch nothing outside it.
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AudioTestSignals.h"
#include "RawMumbleClient.h"
#include "SdkFixture.h"
#include "TempFolder.h"
#include "WaitUntil.h"

namespace {

using namespace AudioTest;
using Clock = std::chrono::steady_clock;

VoiceTransportCounts Counts(uint64 handler) {
    VoiceTransportCounts counts{};
    ts3client_getVoiceTransportCounts(handler, &counts);
    return counts;
}

uint64 Received(uint64 handler) {
    const VoiceTransportCounts counts = Counts(handler);
    return counts.receivedUdp + counts.receivedTunnel;
}

class UdpVoiceTest : public SdkFixture {
protected:
    void SetUp() override {
        // A namespace of our own, with only its loopback, before any thread or child exists.
        if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "cannot make a network namespace";
        ASSERT_EQ(std::system("ip link set lo up"), 0);
        unsetenv("ZELTO_VOICE_CAPTURE");
        unsetenv("ZELTO_VOICE_PLAYBACK");
        SdkFixture::SetUp();
        m_pTemp = std::make_unique<TempFolder>("zelto-udp-");
        ASSERT_FALSE(m_pTemp->Path().empty());
        WriteWave(m_pTemp->Path() + "/talk.wav", Sine(440, 2.0, 8000));
        m_pServer = std::make_unique<MurmurServer>(ServerOptions());
        ASSERT_TRUE(m_pServer->Start()) << m_pServer->Output();
    }
    virtual MurmurServer::SOptions ServerOptions() const { return {}; }
    void TearDown() override {
        SdkFixture::TearDown();
        if (m_pServer) m_pServer->Stop();
        m_pTemp.reset();
    }

    enum class EBlock { Both, FromServer };
    // Drops datagrams to and from the server (every end is on loopback: a datagram from the
    // server has its port as source); TLS goes on.
    bool BlockUdp(EBlock which = EBlock::Both) {
        const std::string port = std::to_string(m_pServer->Port());
        std::string command =
            "nft add table inet zelto && "
            "nft add chain inet zelto out '{ type filter hook output priority 0; }' && "
            "nft add rule inet zelto out udp sport " +
            port + " drop";
        if (which == EBlock::Both)
            command += " && nft add rule inet zelto out udp dport " + port + " drop";
        return std::system(command.c_str()) == 0;
    }
    bool LetUdpThrough() { return std::system("nft delete table inet zelto") == 0; }

    // A listener and a talker sending the looped tone with an open microphone.
    void ConnectPair() {
        m_nListener = Connect(*m_pServer);
        ASSERT_NE(m_nListener, 0u);
        SetSwitch(m_nListener, CLIENT_INPUT_DEACTIVATED, 1);
        ASSERT_EQ(ts3client_openPlaybackDevice(m_nListener, "", "null"), ERROR_ok);
        ASSERT_TRUE(WaitEstablished(m_nListener));
        ASSERT_NO_FATAL_FAILURE(ConnectTalker(*m_pServer));
        ASSERT_EQ(WaitForCount(m_nListener, 2), 2);
        ASSERT_NO_FATAL_FAILURE(OpenTone());
    }

    // A talker with an open microphone and no preprocessing, established.
    void ConnectTalker(const MurmurServer& server) {
        m_nTalker = Connect(server);
        ASSERT_NE(m_nTalker, 0u);
        SetSwitch(m_nTalker, CLIENT_INPUT_DEACTIVATED, 0);
        ASSERT_EQ(ts3client_setPreProcessorConfigValue(m_nTalker, "vad", "false"), ERROR_ok);
        ASSERT_EQ(ts3client_setPreProcessorConfigValue(m_nTalker, "agc", "false"), ERROR_ok);
        ASSERT_EQ(ts3client_openPlaybackDevice(m_nTalker, "", "null"), ERROR_ok);
        ASSERT_TRUE(WaitEstablished(m_nTalker));
    }
    // The talker's microphone: the looped tone.
    void OpenTone() {
        const std::string source = "file:" + m_pTemp->Path() + "/talk.wav";
        ASSERT_EQ(ts3client_openCaptureDevice(m_nTalker, "", source.c_str()), ERROR_ok);
    }

    void SetSwitch(uint64 handler, size_t flag, int value) {
        ASSERT_EQ(ts3client_setClientSelfVariableAsInt(handler, flag, value), ERROR_ok);
        ASSERT_EQ(ts3client_flushClientSelfUpdates(handler, nullptr), ERROR_ok);
    }

    // Waits until the listener got 20 packets through the tunnel after `since`; how long that
    // took, or -1.
    double MsUntilVoiceInTunnel(Clock::time_point since, int limitMs) {
        const uint64 before = Counts(m_nListener).receivedTunnel;
        if (!WaitUntil([&] { return Counts(m_nListener).receivedTunnel >= before + 20; }, limitMs))
            return -1;
        return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
    }

    std::unique_ptr<MurmurServer> m_pServer;
    std::unique_ptr<TempFolder> m_pTemp;
    uint64 m_nListener = 0;
    uint64 m_nTalker = 0;
};

TEST_F(UdpVoiceTest, VoiceGoesOverUdpWhenItGetsThrough) {
    ConnectPair();
    ASSERT_TRUE(WaitUntil([&] { return Received(m_nListener) > 200; }, 10000));
    const VoiceTransportCounts talker = Counts(m_nTalker);
    const VoiceTransportCounts listener = Counts(m_nListener);
    EXPECT_TRUE(talker.udpActive);
    EXPECT_TRUE(listener.udpActive);
    // At most the frames before the first echo went through the tunnel.
    EXPECT_GT(talker.sentUdp, 20 * talker.sentTunnel);
    EXPECT_GT(listener.receivedUdp, 20 * listener.receivedTunnel);
    EXPECT_EQ(listener.droppedDatagrams, 0u);
}

TEST_F(UdpVoiceTest, BlockedFromTheStartVoiceGoesThroughTheTunnel) {
    ASSERT_TRUE(BlockUdp());
    ConnectPair();
    ASSERT_TRUE(WaitUntil([&] { return Received(m_nListener) > 300; }, 10000));
    const VoiceTransportCounts talker = Counts(m_nTalker);
    const VoiceTransportCounts listener = Counts(m_nListener);
    EXPECT_FALSE(talker.udpActive);
    EXPECT_EQ(talker.sentUdp, 0u);
    EXPECT_EQ(listener.receivedUdp, 0u);
    EXPECT_GT(listener.receivedTunnel, 300u);
}

TEST_F(UdpVoiceTest, BlockedMidTalkFallsBackAndComesBackWhenLetThrough) {
    ConnectPair();
    ASSERT_TRUE(WaitUntil([&] { return Counts(m_nListener).receivedUdp > 200; }, 10000));

    ASSERT_TRUE(BlockUdp());
    const Clock::time_point blocked = Clock::now();
    const double fallBackMs = MsUntilVoiceInTunnel(blocked, 10000);
    ASSERT_GE(fallBackMs, 0) << "voice did not come back through the tunnel";
    std::printf("voice back through the tunnel %.0f ms after UDP was blocked\n", fallBackMs);
    EXPECT_FALSE(Counts(m_nTalker).udpActive);
    EXPECT_FALSE(Counts(m_nListener).udpActive);

    // Let through again: both return to datagrams, the listener resynchronising its nonce with
    // the server's, which ran ahead while the datagrams were dropped.
    ASSERT_TRUE(LetUdpThrough());
    const uint64 udpBefore = Counts(m_nListener).receivedUdp;
    const uint64 talkerUdpBefore = Counts(m_nTalker).sentUdp;
    EXPECT_TRUE(WaitUntil([&] { return Counts(m_nTalker).sentUdp > talkerUdpBefore + 100; }, 15000))
        << "the talker did not return to UDP";
    EXPECT_TRUE(WaitUntil([&] { return Counts(m_nListener).receivedUdp > udpBefore + 100; }, 15000))
        << "the listener did not return to UDP";
    EXPECT_TRUE(Counts(m_nTalker).udpActive);
    EXPECT_TRUE(Counts(m_nListener).udpActive);
}

// The listener finds the server's nonce again by itself (a resync over TCP would do it too,
// only later): either way the datagrams play again.
TEST_F(UdpVoiceTest, ANonceThatRanAheadWhileDatagramsWereLostIsFoundAgain) {
    ConnectPair();
    ASSERT_TRUE(WaitUntil([&] { return Counts(m_nListener).receivedUdp > 200; }, 10000));
    // Only the server's datagrams are lost: it goes on encrypting for the listener until the
    // listener falls back, so its nonce runs far ahead of the listener's.
    ASSERT_TRUE(BlockUdp(EBlock::FromServer));
    ASSERT_GE(MsUntilVoiceInTunnel(Clock::now(), 10000), 0);
    ASSERT_TRUE(LetUdpThrough());
    const uint64 udpBefore = Counts(m_nListener).receivedUdp;
    EXPECT_TRUE(
        WaitUntil([&] { return Counts(m_nListener).receivedUdp > udpBefore + 100; }, 15000));
    std::printf("%llu resyncs\n", static_cast<unsigned long long>(Counts(m_nListener).resyncs));
}

}  // namespace

namespace {

struct CopiesCase {
    const char* name;
    int bandwidth;  // murmur.ini's, 0: its default
};

// A talker told to send every frame twice (ZELTO_VOICE_FRAME_COPIES=on) sends the copies only as
// far as the server's limit lets them through: murmur, which drops what a user sends beyond it,
// forwards every voice packet, with its default limit (no room for copies) and with the one
// README gives (room for them).
class UdpCopiesTest : public UdpVoiceTest, public ::testing::WithParamInterface<CopiesCase> {
protected:
    void SetUp() override {
        setenv("ZELTO_VOICE_FRAME_COPIES", "on", 1);
        UdpVoiceTest::SetUp();
    }
    void TearDown() override {
        UdpVoiceTest::TearDown();
        unsetenv("ZELTO_VOICE_FRAME_COPIES");
    }
    MurmurServer::SOptions ServerOptions() const override {
        return {.bandwidth = GetParam().bandwidth};
    }
};

TEST_P(UdpCopiesTest, EveryVoicePacketSentIsForwarded) {
    ConnectPair();
    // Three seconds of voice, well over murmur's window of 360 packets.
    ASSERT_TRUE(WaitUntil([&] { return Counts(m_nTalker).sentUdp > 600; }, 20000));
    SetSwitch(m_nTalker, CLIENT_INPUT_DEACTIVATED, 1);
    const VoiceTransportCounts talker = Counts(m_nTalker);
    // What the talker sent after this read is only the end of its spurt.
    const uint64 sent = talker.sentUdp + talker.sentTunnel;
    EXPECT_TRUE(WaitUntil([&] { return Received(m_nListener) >= sent; }, 10000))
        << "sent " << sent << ", received " << Received(m_nListener);
}

// Voice packets the recorder got a second time under the same talker and sequence number.
size_t CopiesHeard(const RawMumbleClient& recorder) {
    std::map<std::pair<uint32_t, uint64_t>, int> seen;
    size_t copies = 0;
    for (const RawMumbleClient::SVoice& voice : recorder.Voice()) {
        if (voice.wellFormed && !voice.terminator && ++seen[{voice.session, voice.sequence}] == 2)
            ++copies;
    }
    return copies;
}

// A relay takes the talker's frames from its voice feed and sends each twice to its own server
// where that server's limit has room (README's), and never a copy beyond the limit (murmur's
// default): the limit and the setting are the relay's connection's own, not the talker's,
// whose server here has murmur's default limit. A recorder on the relay's server counts what
// came twice.
TEST_P(UdpCopiesTest, ARelaySendsItsFeedsFramesTwiceWithinItsServersLimit) {
    const TempFolder runtime("zelto-relay-runtime-");
    ASSERT_FALSE(runtime.Path().empty());
    const char* saved = getenv("XDG_RUNTIME_DIR");
    const std::string savedRuntime = saved ? saved : "";
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    MurmurServer own;
    ASSERT_TRUE(own.Start()) << own.Output();
    RawMumbleClient recorder;
    ASSERT_TRUE(recorder.Connect(m_pServer->Port(), m_pServer->Password(), "recorder"));
    ASSERT_EQ(ts3client_openVoiceFeed("voice.feed"), ERROR_ok);
    const uint64 relay = Connect(*m_pServer);
    ASSERT_NE(relay, 0u);
    SetSwitch(relay, CLIENT_INPUT_DEACTIVATED, 0);
    ASSERT_EQ(ts3client_openCaptureFeed(relay, "voice.feed"), ERROR_ok);
    ASSERT_TRUE(WaitEstablished(relay));
    ASSERT_TRUE(WaitUntil([&] { return Counts(relay).udpActive == 1; }, 15000));
    ASSERT_NO_FATAL_FAILURE(ConnectTalker(own));
    ASSERT_NO_FATAL_FAILURE(OpenTone());

    // Four seconds of the relay's voice (typically five after the open).
    EXPECT_TRUE(WaitUntil([&] { return recorder.Voice().size() >= 600; }, 30000))
        << recorder.Voice().size();
    const size_t copies = CopiesHeard(recorder);
    const size_t packets = recorder.Voice().size();
    std::printf("%zu voice packets, %zu of them copies\n", packets, copies);
    if (GetParam().bandwidth > 0) {
        // Each frame but the first few of the spurt and those the limit left no room for.
        EXPECT_GE(copies * 5, (packets - copies) * 4) << packets << " packets, " << copies;
    } else {
        EXPECT_EQ(copies, 0u);
    }
    ASSERT_EQ(ts3client_closeVoiceFeed(), ERROR_ok);
    ASSERT_EQ(ts3client_destroyServerConnectionHandler(relay), ERROR_ok);
    if (saved)
        setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

INSTANTIATE_TEST_SUITE_P(Limits, UdpCopiesTest,
                         ::testing::Values(CopiesCase{"MurmurDefault", 0},
                                           CopiesCase{"AsReadmeSetsIt", 160000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The local ports of this namespace's IPv4 UDP sockets (/proc/net/udp).
std::vector<uint16_t> UdpPorts() {
    std::vector<uint16_t> ports;
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        const size_t colon = local.find(':');
        if (colon != std::string::npos)
            ports.push_back(
                static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16)));
    }
    return ports;
}

struct ListenerCase {
    const char* name;
    bool lossy;  // every fourth datagram from the server to the listener is dropped
};

// A talker in "auto" sends second copies while a listener of its channel loses the server's
// datagrams on its way from it, which the talker's own clean uplink does not show: the listener
// (our own client) reports its losses in its pings, the server passes them on in its UserStats
// answers, and the talker's copies start. With a clean listener none go. A recorder (through
// the tunnel, so no datagram of its is dropped) counts what came twice.
class ListenerLossCopiesTest : public UdpVoiceTest,
                               public ::testing::WithParamInterface<ListenerCase> {
protected:
    void SetUp() override {
        unsetenv("ZELTO_VOICE_FRAME_COPIES");
        UdpVoiceTest::SetUp();
    }
    MurmurServer::SOptions ServerOptions() const override { return {.bandwidth = 160000}; }
};

TEST_P(ListenerLossCopiesTest, ListenersLossesStartTheTalkersCopies) {
    m_nListener = Connect(*m_pServer);
    ASSERT_NE(m_nListener, 0u);
    SetSwitch(m_nListener, CLIENT_INPUT_DEACTIVATED, 1);
    ASSERT_EQ(ts3client_openPlaybackDevice(m_nListener, "", "null"), ERROR_ok);
    ASSERT_TRUE(WaitEstablished(m_nListener));
    ASSERT_TRUE(WaitUntil([&] { return Counts(m_nListener).udpActive == 1; }, 15000));
    // Murmur's socket and the listener's are the namespace's only ones yet.
    std::vector<uint16_t> ports = UdpPorts();
    std::erase(ports, m_pServer->Port());
    ASSERT_EQ(ports.size(), 1u);
    if (GetParam().lossy) {
        const std::string command =
            "nft add table inet zelto && "
            "nft add chain inet zelto out '{ type filter hook output priority 0; }' && "
            "nft add rule inet zelto out udp sport " +
            std::to_string(m_pServer->Port()) + " udp dport " + std::to_string(ports[0]) +
            " numgen inc mod 4 == 0 drop";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    RawMumbleClient recorder;
    ASSERT_TRUE(recorder.Connect(m_pServer->Port(), m_pServer->Password(), "recorder"));
    ASSERT_NO_FATAL_FAILURE(ConnectTalker(*m_pServer));
    ASSERT_NO_FATAL_FAILURE(OpenTone());

    if (GetParam().lossy) {
        // Two rounds of questions and the listener's pings between them: typically 5 to 10 s
        // after the talk starts.
        EXPECT_TRUE(WaitUntil([&] { return CopiesHeard(recorder) >= 100; }, 60000))
            << recorder.Voice().size() << " packets, " << CopiesHeard(recorder) << " copies";
        EXPECT_GT(Counts(m_nListener).receivedUdp, 0u);
    } else {
        // Thirty seconds of voice, several times what the lossy listener takes to start them.
        ASSERT_TRUE(WaitUntil([&] { return recorder.Voice().size() >= 3000; }, 90000))
            << recorder.Voice().size();
        EXPECT_EQ(CopiesHeard(recorder), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Listeners, ListenerLossCopiesTest,
                         ::testing::Values(ListenerCase{"Lossy", true},
                                           ListenerCase{"Clean", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
