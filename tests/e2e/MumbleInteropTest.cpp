// Our voice against Debian's Mumble client, through a real murmur on loopback and a private
// PulseAudio: the Mumble client hears our command-line talker, and our command-line listener
// hears the Mumble client talking, both with Mumble's lowest-latency settings and with its
// defaults. Our side's voice travels over UDP for the most part.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "MumbleClientRun.h"
#include "MurmurServer.h"
#include "PulseServer.h"
#include "TempFolder.h"
#include "ToneSignal.h"
#include "WaitUntil.h"

namespace {

using EProfile = MumbleClientRun::EProfile;

// Generous bounds: other builds may load the machine. None of them is a measurement.
constexpr int kConnectMs = 90000;
// Mumble's streams start within a second of its connection (a few on two busy cores).
constexpr int kSoundMs = 60000;
constexpr int kHearMs = 90000;
constexpr int kStopMs = 15000;
constexpr int kPollMs = 500;
constexpr int kListenSeconds = 600;                  // ended by the test long before
constexpr int kSignalSeconds = kHearMs / 1000 + 10;  // longer than any wait for the tone
// Two seconds of the tone in 100 ms windows, each carrying the tone clearly and audibly.
constexpr size_t kWindow = tone_signal::kSampleRate / 10;
constexpr size_t kToneWindowsNeeded = 20;
constexpr double kToneCorrelation = 0.8;
constexpr double kAudibleRms = 200;
// The null sinks: Mumble plays into the speaker and captures the microphone's monitor.
constexpr char kSpeaker[] = "mumble_speaker";
constexpr char kMicrophone[] = "mumble_mic";

// Windows of the recording that carry the tone (a recording still being written included).
size_t ToneWindows(const std::string& wavePath) {
    const std::vector<int16_t> samples = tone_signal::ReadWaveSamples(wavePath);
    size_t count = 0;
    for (size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
        if (tone_signal::ToneCorrelation(samples, at, kWindow) > kToneCorrelation &&
            tone_signal::Rms(samples, at, kWindow) > kAudibleRms)
            ++count;
    }
    return count;
}

bool ToneHeardWithin(const std::string& wavePath, int timeoutMs) {
    return WaitUntil([&] { return ToneWindows(wavePath) >= kToneWindowsNeeded; }, timeoutMs,
                     kPollMs);
}

// What zelto-listen says at its end of how its voice travelled.
struct STransport {
    unsigned long long sentUdp = 0, sentTunnel = 0, receivedUdp = 0, receivedTunnel = 0;
};

std::optional<STransport> ReadTransport(const std::string& output) {
    static const std::regex kLine(
        "voice transport: sent udp (\\d+) tunnel (\\d+) received udp (\\d+) tunnel (\\d+)");
    std::smatch match;
    if (!std::regex_search(output, match, kLine)) return std::nullopt;
    return STransport{std::stoull(match[1]), std::stoull(match[2]), std::stoull(match[3]),
                      std::stoull(match[4])};
}

// More than half of the packets, and at least one.
bool MostlyUdp(unsigned long long udp, unsigned long long tunnel) { return udp > tunnel; }

std::string ProfileName(const ::testing::TestParamInfo<EProfile>& info) {
    return info.param == EProfile::Lowest ? "Lowest" : "Defaults";
}

class MumbleInteropTest : public ::testing::TestWithParam<EProfile> {
protected:
    void SetUp() override {
        if (!MumbleClientRun::Installed())
            GTEST_SKIP() << MumbleClientRun::kExecutable
                         << " is not installed (Debian package mumble)";
        ASSERT_FALSE(m_Folder.Path().empty());
        ASSERT_TRUE(m_Server.Start()) << m_Server.Output();
        ASSERT_TRUE(m_Pulse.Start()) << m_Pulse.Output();
        ASSERT_TRUE(tone_signal::WriteSignalWave(m_Folder.File("signal.wav"), kSignalSeconds));
    }

    // The Mumble client on the test's server and sound server, connected.
    void StartMumble(bool talk) {
        m_pMumble = std::make_unique<MumbleClientRun>(
            MumbleClientRun::SOptions{.userName = talk ? "mumble-talker" : "mumble-listener",
                                      .password = m_Server.Password(),
                                      .port = m_Server.Port(),
                                      .profile = GetParam(),
                                      .talk = talk,
                                      .pulseServer = m_Pulse.Address(),
                                      .source = std::string(kMicrophone) + ".monitor",
                                      .sink = kSpeaker});
        ASSERT_TRUE(m_pMumble->Start()) << m_pMumble->Output();
        ASSERT_TRUE(m_pMumble->WaitUntilConnected(m_Server, kConnectMs))
            << m_pMumble->Output() << "\nmurmur:\n"
            << m_Server.Output();
        // A Mumble that never started its output would hear nothing however long the test
        // waits; the tone only starts once it plays (and captures, when it talks).
        ASSERT_TRUE(m_pMumble->WaitUntilSoundStarted(kSoundMs)) << m_pMumble->Output();
    }

    // zelto-listen on the test's server with further arguments and environment entries.
    void StartOurs(std::vector<std::string> args, std::vector<std::string> env) {
        std::vector<std::string> argv = {
            std::string(ZELTO_BINARY_DIR) + "/tools/listen/zelto-listen",
            "--host",
            "127.0.0.1",
            "--port",
            std::to_string(m_Server.Port()),
            "--password",
            m_Server.Password(),
            "--seconds",
            std::to_string(kListenSeconds),
            "--interval",
            "1"};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(m_Ours.Start(
            {.argv = argv, .env = std::move(env), .outputPath = m_Folder.File("ours.txt")}));
    }

    // Ends zelto-listen as a user's Ctrl-C would, so that it reports and closes its files.
    std::string StopOurs() {
        EXPECT_TRUE(m_Ours.Stop(kStopMs, SIGINT)) << "zelto-listen did not end in time";
        return m_Ours.Output();
    }

    std::string Diagnostics() {
        return "\nzelto-listen:\n" + m_Ours.Output() + "\nmumble:\n" +
               (m_pMumble ? m_pMumble->Output() : std::string()) + "\nmurmur:\n" +
               m_Server.Output();
    }

    TempFolder m_Folder{"zelto-interop-"};
    // The limit README gives the house, which lets our second copies through.
    MurmurServer m_Server{{.bandwidth = 160000}};
    PulseServer m_Pulse{{kSpeaker, kMicrophone}};
    std::unique_ptr<MumbleClientRun> m_pMumble;
    ChildProcess m_Ours;
};

// Our talker's tone comes out of the sink the Mumble client plays into, and our voice went
// over UDP. The talker sends every frame a second time, as on a lossy path: Mumble plays the
// frames whose sequence numbers come twice.
TEST_P(MumbleInteropTest, MumbleHearsOurTalker) {
    ASSERT_NO_FATAL_FAILURE(StartMumble(false));
    const std::string heard = m_Folder.File("mumble-heard.wav");
    const std::unique_ptr<ChildProcess> recorder = m_Pulse.StartTool(
        {"parecord", "--device=" + std::string(kSpeaker) + ".monitor", "--rate=48000",
         "--channels=1", "--format=s16le", "--file-format=wav", "--latency-msec=50", heard});
    ASSERT_TRUE(recorder);
    ASSERT_NO_FATAL_FAILURE(
        StartOurs({"--talk", m_Folder.File("signal.wav")},
                  {"ZELTO_VOICE_PLAYBACK=null", "ZELTO_VOICE_FRAME_COPIES=on"}));

    ToneHeardWithin(heard, kHearMs);
    const std::string ours = StopOurs();
    EXPECT_TRUE(PulseServer::StopTool(*recorder));
    EXPECT_GE(ToneWindows(heard), kToneWindowsNeeded) << Diagnostics();

    const std::optional<STransport> transport = ReadTransport(ours);
    ASSERT_TRUE(transport) << "no voice transport line:\n" << ours;
    EXPECT_TRUE(MostlyUdp(transport->sentUdp, transport->sentTunnel))
        << "sent udp " << transport->sentUdp << " tunnel " << transport->sentTunnel;
}

// The tone played into the source the Mumble client captures reaches our listener's
// recording, and it came over UDP.
TEST_P(MumbleInteropTest, WeHearTheMumbleTalker) {
    ASSERT_NO_FATAL_FAILURE(StartMumble(true));
    const std::string heard = m_Folder.File("ours-heard.wav");
    ASSERT_NO_FATAL_FAILURE(StartOurs({"--record", heard}, {"ZELTO_VOICE_CAPTURE=silence"}));
    ASSERT_TRUE(m_Ours.WaitForOutput("clients online: 2", kConnectMs)) << Diagnostics();
    const std::unique_ptr<ChildProcess> player = m_Pulse.StartTool(
        {"paplay", "--device=" + std::string(kMicrophone), m_Folder.File("signal.wav")});
    ASSERT_TRUE(player);

    ToneHeardWithin(heard, kHearMs);
    PulseServer::StopTool(*player);
    const std::string ours = StopOurs();
    EXPECT_GE(ToneWindows(heard), kToneWindowsNeeded) << Diagnostics();

    const std::optional<STransport> transport = ReadTransport(ours);
    ASSERT_TRUE(transport) << "no voice transport line:\n" << ours;
    EXPECT_TRUE(MostlyUdp(transport->receivedUdp, transport->receivedTunnel))
        << "received udp " << transport->receivedUdp << " tunnel " << transport->receivedTunnel;
}

INSTANTIATE_TEST_SUITE_P(Profiles, MumbleInteropTest,
                         ::testing::Values(EProfile::Lowest, EProfile::Defaults), ProfileName);

}  // namespace
