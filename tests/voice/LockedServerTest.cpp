// Voice on a murmur locked with zelto-voice-admin, as a bidder hears it: the
// program's voice session with and without the speaker token, a stranger
// (zelto-listen talking, as any Mumble client could), and the supervision
// that rebuilds the auctioneer's connection after the server restarted.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "AudioTestSignals.h"
#include "ChildProcess.h"
#include "MurmurServer.h"
#include "SpeakerLock.h"
#include "TestExeFolder.h"
#include "WaitUntil.h"
#include "voice/CTsClient.h"
#include "voice/CVoiceState.h"
#include "voice/CVoiceSupervisor.h"

using namespace voice;

namespace {

constexpr const char* kSuperUserPassword = "su-secret";
constexpr const char* kToken = "auction-house-7f3a9c1e";
// Each talker a tone of its own, so the bidder's recording tells who was heard.
constexpr double kAuctioneerHz = 440, kStrangerHz = 700, kWrongTokenHz = 1000, kUnpinnedHz = 1300;
constexpr double kToneLevel = 8000;
// A tone that comes through plays at about half its level; this is a tenth of that.
constexpr double kHeardLevel = 400;
constexpr size_t kWindow = AudioTest::kRate / 10;

// The loudest 100 ms of a tone in a recording, and how many windows carry it.
struct SToneHeard {
    double peak = 0;
    int windows = 0;
};

SToneHeard ToneIn(const std::vector<int16_t>& samples, double hz) {
    SToneHeard heard;
    for (size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
        const double level =
            AudioTest::ToneAmplitude({samples.begin() + static_cast<long>(at),
                                      samples.begin() + static_cast<long>(at + kWindow)},
                                     hz);
        heard.peak = std::max(heard.peak, level);
        if (level > kHeardLevel) ++heard.windows;
    }
    return heard;
}

class LockedServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Server.Start()) << m_Server.Output();
        const std::string tokenFile = m_Folder.Path() + "token";
        std::ofstream(tokenFile) << kToken << "\n";
        std::string output;
        ASSERT_TRUE(LockToSpeakerToken(m_Server, tokenFile, output)) << output;
        for (const double hz : {kAuctioneerHz, kStrangerHz, kWrongTokenHz, kUnpinnedHz})
            AudioTest::WriteWave(Tone(hz), AudioTest::Sine(hz, 1.0, kToneLevel));
        setenv("ZELTO_VOICE_PLAYBACK", "null", 1);
    }

    std::string Tone(double hz) const {
        return m_Folder.Path() + "tone-" + std::to_string(static_cast<int>(hz)) + ".wav";
    }

    // zelto-listen: a bidder recording what it plays, or with `talk` a stranger.
    bool StartListener(ChildProcess& listener, const std::string& name, const std::string& record,
                       const std::string& talk = std::string()) {
        std::vector<std::string> argv = {
            ZELTO_LISTEN_TOOL, "--host", "127.0.0.1",  "--port", std::to_string(m_Server.Port()),
            "--seconds",       "120",    "--interval", "1"};
        if (!record.empty()) argv.insert(argv.end(), {"--record", record});
        if (!talk.empty()) argv.insert(argv.end(), {"--talk", talk});
        return listener.Start(
            {.argv = argv,
             .env = {"ZELTO_VOICE_PASSWORD=" + m_Server.Password(), "ZELTO_VOICE_CAPTURE=silence"},
             .outputPath = m_Folder.Path() + name + ".txt"});
    }

    // The program's voice session as an auctioneer's would be, talking `tone`,
    // with the settings' server certificates (by default the test murmur's).
    void Talk(CTsClient& client, const std::string& token, double hz,
              const std::string& certificates = MurmurServer::CertificateFingerprint()) {
        setenv("ZELTO_VOICE_CAPTURE", ("file:" + Tone(hz)).c_str(), 1);
        client.SetSpeakerToken(token, certificates);
        ASSERT_EQ(client.OnTsClientInit("127.0.0.1", m_Server.Port(), m_Server.Password()), 0);
        client.OnTsClientVadOff();
        client.OnTsClientTalk(true);
    }

    // Waits until a bidder's recording, read while it grows, carries `windows` of the tone
    // (typically as many tenths of a second after the talker started).
    static bool WaitHeard(const std::string& record, double hz, int windows) {
        return WaitUntil([&] { return ToneIn(AudioTest::ReadWave(record), hz).windows >= windows; },
                         60000, 100);
    }

    // Ends a bidder, which closes its recording, and reads what it played.
    std::vector<int16_t> Heard(ChildProcess& bidder, const std::string& record) {
        bidder.Signal(SIGTERM);
        EXPECT_EQ(bidder.WaitForExit(10000).value_or(-1), 0) << bidder.Output();
        return AudioTest::ReadWave(record);
    }

    TestExeFolder m_Folder{"zelto-locked-"};
    MurmurServer m_Server{{.superUserPassword = kSuperUserPassword}};
};

// A stranger, a session with the wrong token and one with the right token
// that does not know the server's certificate talk all along; the bidder plays
// none of them, and hears the session with the token and the certificate. The
// refused talkers talk on until the bidder has heard the auctioneer for 2 s.
TEST_F(LockedServerTest, OnlyTheSpeakerTokenIsHeard) {
    const std::string record = m_Folder.Path() + "bidder.wav";
    ChildProcess bidder, stranger;
    ASSERT_TRUE(StartListener(bidder, "bidder", record));
    ASSERT_TRUE(StartListener(stranger, "stranger", "", Tone(kStrangerHz)));
    // The refused talkers talk from copies of this process, made before this
    // process has a session of its own; each ends with 0 when it was told of
    // its refusal, and why.
    const struct {
        const char* szToken;
        double fHz;
        std::string strCertificates;
        bool bWithheld;
    } kRefused[] = {{"wrong-token", kWrongTokenHz, MurmurServer::CertificateFingerprint(), false},
                    {kToken, kUnpinnedHz, std::string(64, 'e'), true}};
    const std::string heardFile = m_Folder.Path() + "auctioneer-heard";
    ChildProcess refused[std::size(kRefused)];
    for (size_t i = 0; i < std::size(kRefused); ++i) {
        const auto& talker = kRefused[i];
        ASSERT_TRUE(refused[i].Fork([&] {
            CTsClient client;
            Talk(client, talker.szToken, talker.fHz, talker.strCertificates);
            const bool told = WaitUntil(
                [&] {
                    return client.SpeechRefused() && client.TokenWithheld() == talker.bWithheld;
                },
                15000);
            WaitUntil([&] { return std::filesystem::exists(heardFile); }, 90000, 50);
            client.OnTsClientStop();
            return told ? 0 : 1;
        }));
    }
    ASSERT_TRUE(WaitUntil(
        [&] { return bidder.Output().find("clients online: 4") != std::string::npos; }, 20000))
        << bidder.Output() << stranger.Output();

    CTsClient auctioneer;
    Talk(auctioneer, kToken, kAuctioneerHz);
    ASSERT_TRUE(WaitUntil(
        [&] { return bidder.Output().find("clients online: 5") != std::string::npos; }, 20000))
        << bidder.Output();
    EXPECT_TRUE(WaitHeard(record, kAuctioneerHz, 20)) << "2 s of the auctioneer";
    std::ofstream(heardFile) << "heard\n";
    EXPECT_FALSE(auctioneer.SpeechRefused());
    for (size_t i = 0; i < std::size(kRefused); ++i)
        EXPECT_EQ(refused[i].WaitForExit(30000).value_or(-1), 0) << kRefused[i].fHz << " Hz";
    auctioneer.OnTsClientStop();

    const std::vector<int16_t> samples = Heard(bidder, record);
    ASSERT_GE(samples.size(), 2 * kWindow * 10) << "at least 2 s recorded";
    const SToneHeard fromAuctioneer = ToneIn(samples, kAuctioneerHz);
    const SToneHeard fromStranger = ToneIn(samples, kStrangerHz);
    const SToneHeard fromWrongToken = ToneIn(samples, kWrongTokenHz);
    const SToneHeard fromUnpinned = ToneIn(samples, kUnpinnedHz);
    std::printf(
        "bidder: %.1f s, auctioneer %d windows (peak %.0f), stranger peak %.0f, "
        "wrong token peak %.0f, unknown certificate peak %.0f\n",
        static_cast<double>(samples.size()) / AudioTest::kRate, fromAuctioneer.windows,
        fromAuctioneer.peak, fromStranger.peak, fromWrongToken.peak, fromUnpinned.peak);
    EXPECT_GE(fromAuctioneer.windows, 20) << "at least 2 s of the auctioneer";
    EXPECT_EQ(fromStranger.windows, 0);
    EXPECT_EQ(fromWrongToken.windows, 0);
    EXPECT_EQ(fromUnpinned.windows, 0);
}

// The supervision rebuilds the talking auctioneer's connection after a
// restart of the server, which keeps its rules: the token is presented again
// and the auctioneer is heard again.
TEST_F(LockedServerTest, TheTokenIsPresentedAgainAfterAReconnect) {
    CVoiceState state;
    state.m_Config.strIp = "127.0.0.1";
    state.m_Config.nPort = m_Server.Port();
    state.m_Config.strPwd = m_Server.Password();
    state.m_Config.nCheckPeriodMs = 300;
    state.m_bTalking = true;
    Talk(state.m_TsClient, kToken, kAuctioneerHz);
    state.m_nThreadState = 1;
    std::thread supervision([&] { CVoiceSupervisor::ProcessTSClient(state); });

    const std::string before = m_Folder.Path() + "before.wav";
    const std::string after = m_Folder.Path() + "after.wav";
    ChildProcess bidder;
    ASSERT_TRUE(StartListener(bidder, "before", before));
    ASSERT_TRUE(WaitUntil([&] { return state.m_nUserCount == 2; }, 20000));
    EXPECT_TRUE(WaitHeard(before, kAuctioneerHz, 10));
    const SToneHeard first = ToneIn(Heard(bidder, before), kAuctioneerHz);

    m_Server.Kill();
    ASSERT_TRUE(m_Server.Restart()) << m_Server.Output();
    EXPECT_TRUE(WaitUntil([&] { return state.m_nVoiceState == 1; }, 20000)) << "a reconnect";
    ASSERT_TRUE(StartListener(bidder, "after", after));
    ASSERT_TRUE(
        WaitUntil([&] { return state.m_nVoiceState == 0 && state.m_nUserCount == 2; }, 30000));
    EXPECT_TRUE(WaitHeard(after, kAuctioneerHz, 10));
    EXPECT_FALSE(state.m_TsClient.SpeechRefused());
    const SToneHeard second = ToneIn(Heard(bidder, after), kAuctioneerHz);

    state.RequestStop();
    supervision.join();
    state.m_TsClient.OnTsClientStop();
    EXPECT_GE(first.windows, 10) << "heard before the restart";
    EXPECT_GE(second.windows, 10) << "heard after the reconnect";
}

}  // namespace
