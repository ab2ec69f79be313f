#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "AudioTestSignals.h"
#include "ChildProcess.h"
#include "MurmurServer.h"
#include "RawMumbleClient.h"
#include "TestExeFolder.h"
#include "WaitUntil.h"
#include "voice/CTsClient.h"
#include "voice/CVoiceState.h"
#include "voice/CVoiceSupervisor.h"

using namespace voice;

// The voice session and its supervision over the real voice library and a
// real murmur on loopback; the command-line listener joins as further bidders.
namespace {

// zelto-listen with its output going to a file.
ChildProcess::SOptions Listener(const std::string& outputPath, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ZELTO_LISTEN_TOOL);
    return {.argv = std::move(arguments), .outputPath = outputPath};
}

class VoiceOverMurmurTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Server.Start()) << m_Server.Output(); }
    std::vector<std::string> ListenArguments(int seconds) const {
        return {"--host",     "127.0.0.1",
                "--port",     std::to_string(m_Server.Port()),
                "--password", m_Server.Password(),
                "--seconds",  std::to_string(seconds),
                "--interval", "1"};
    }

    // A viewer's voice state on this server, connected, with the given cycle period.
    bool Connect(CVoiceState& state, int periodMs) {
        setenv("ZELTO_VOICE_PLAYBACK", "null", 1);
        setenv("ZELTO_VOICE_CAPTURE", "silence", 1);
        state.m_Config.strIp = "127.0.0.1";
        state.m_Config.nPort = m_Server.Port();
        state.m_Config.strPwd = m_Server.Password();
        state.m_Config.nCheckPeriodMs = periodMs;
        return state.m_TsClient.OnTsClientInit("127.0.0.1", m_Server.Port(), m_Server.Password()) ==
               0;
    }

    TestExeFolder m_Folder;
    MurmurServer m_Server;
};

TEST_F(VoiceOverMurmurTest, SessionCountsItselfAndAListener) {
    setenv("ZELTO_VOICE_PLAYBACK", "null", 1);
    setenv("ZELTO_VOICE_CAPTURE", "silence", 1);
    CTsClient client;
    ASSERT_EQ(client.OnTsClientInit("127.0.0.1", m_Server.Port(), m_Server.Password()), 0);
    EXPECT_EQ(client.OnTsClientTalk(false), 0);
    EXPECT_TRUE(WaitUntil([&] { return client.OnTsClientGetClientNum(0) == 1; }, 15000));

    const std::string record = m_Folder.Path() + "heard.wav";
    std::vector<std::string> arguments = ListenArguments(30);
    arguments.insert(arguments.end(), {"--record", record});
    ChildProcess listener;
    ASSERT_TRUE(listener.Start(Listener(m_Folder.Path() + "listener.txt", arguments)));
    EXPECT_TRUE(WaitUntil([&] { return client.OnTsClientGetClientNum(0) == 2; }, 15000));
    EXPECT_TRUE(WaitUntil(
        [&] { return listener.Output().find("clients online: 2") != std::string::npos; }, 10000))
        << listener.Output();

    listener.Signal(SIGTERM);
    EXPECT_EQ(listener.WaitForExit(5000).value_or(-1), 0) << "the listener ends on SIGTERM";
    EXPECT_TRUE(std::filesystem::exists(record));
    EXPECT_TRUE(WaitUntil([&] { return client.OnTsClientGetClientNum(0) == 1; }, 15000));
    EXPECT_EQ(client.OnTsClientStop(), 0);
}

TEST_F(VoiceOverMurmurTest, ListenerEndsAfterItsSeconds) {
    ChildProcess listener;
    ASSERT_TRUE(listener.Start(Listener(m_Folder.Path() + "listener.txt", ListenArguments(2))));
    EXPECT_EQ(listener.WaitForExit(15000).value_or(-1), 0) << listener.Output();
    EXPECT_NE(listener.Output().find("Client lib initialized and running"), std::string::npos)
        << listener.Output();
}

// A lost connection comes back through the library itself: while it is away the count fails and
// the state reads reconnect, and once the server is back the state is online again without the
// supervision's rebuild (which would come only after three silent cycles, 9 s here; the library
// is back within a few seconds of the server).
TEST_F(VoiceOverMurmurTest, ALostConnectionIsResumedByTheLibraryWithoutARebuild) {
    CVoiceState state;
    ASSERT_TRUE(Connect(state, 3000));
    state.m_nThreadState = 1;
    std::thread supervision([&] { CVoiceSupervisor::ProcessTSClient(state); });

    EXPECT_TRUE(
        WaitUntil([&] { return state.m_nVoiceState == 0 && state.m_nUserCount == 1; }, 15000));
    m_Server.Kill();
    EXPECT_TRUE(WaitUntil([&] { return state.m_nVoiceState == 1; }, 15000))
        << "reconnect while the library is away";
    EXPECT_EQ(state.m_nUserCount, 0);
    ASSERT_TRUE(m_Server.Restart()) << m_Server.Output();
    EXPECT_TRUE(
        WaitUntil([&] { return state.m_nVoiceState == 0 && state.m_nUserCount == 1; }, 30000));

    state.RequestStop();
    supervision.join();
    EXPECT_EQ(state.m_nThreadState, 3);
    state.m_TsClient.OnTsClientStop();
    const auto lines = m_Folder.Messages("CMyBrowserView::ProcessTSClient");
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "voice server start reconnect127.0.0.1"),
              lines.end());
    EXPECT_EQ(m_Folder.Messages("OnTsClientInit").size(), 1u) << "one start, no rebuild";
}

// A bidder's process stopped (as a laptop's suspend stops it) until murmur has dropped its user,
// then continued: its voice library finds the connection gone and resumes it by itself, so the
// listener counts itself again without anyone starting a new connection.
TEST_F(VoiceOverMurmurTest, AFrozenAndContinuedListenerResumes) {
    MurmurServer::SOptions options;
    options.timeoutSeconds = 5;  // dropped within 5 to 20.5 s of silence
    MurmurServer server(options);
    ASSERT_TRUE(server.Start()) << server.Output();
    const std::string output = m_Folder.Path() + "frozen.txt";
    ChildProcess listener;
    ASSERT_TRUE(listener.Start(Listener(
        output, {"--host", "127.0.0.1", "--port", std::to_string(server.Port()), "--password",
                 server.Password(), "--seconds", "300", "--interval", "1"})));
    ASSERT_TRUE(listener.WaitForOutput("clients online: 1", 20000)) << listener.Output();

    ASSERT_TRUE(listener.Signal(SIGSTOP));
    const bool dropped =
        WaitUntil([&] { return server.Output().find("Timeout") != std::string::npos; }, 40000);
    ASSERT_TRUE(listener.Signal(SIGCONT));
    ASSERT_TRUE(dropped) << server.Output();
    const size_t before = listener.Output().size();
    EXPECT_TRUE(WaitUntil(
        [&] { return listener.Output().find("clients online: 1", before) != std::string::npos; },
        20000))
        << listener.Output();
    EXPECT_TRUE(listener.Running());
}

// A viewer's microphone hears the room all the time; it must never reach the
// server, neither while the connection comes up nor at a reconnect.
TEST_F(VoiceOverMurmurTest, ViewerSendsNothingAcrossConnectAndReconnects) {
    const std::string loud = m_Folder.Path() + "room.wav";
    AudioTest::WriteWave(loud, AudioTest::Sine(440, 2.0, 20000));
    // The viewer's sound output records in step with its engine's clock also while nothing
    // plays: what it has recorded times the quiet window below on the viewer's own clock.
    const std::string clock = m_Folder.Path() + "clock.wav";
    setenv("ZELTO_VOICE_PLAYBACK", ("file:" + clock).c_str(), 1);
    setenv("ZELTO_VOICE_CAPTURE", ("file:" + loud).c_str(), 1);
    RawMumbleClient listener;
    ASSERT_TRUE(listener.Connect(m_Server.Port(), m_Server.Password(), "listener"))
        << m_Server.Output();

    // The view's start-up, then two rebuilds as the supervision makes them. A rebuilt
    // connection is up, its microphone hearing the room, before the supervision's switch
    // comes: the switch may come late, never the voice early.
    CTsClient client;
    const auto connected = [&] { return client.OnTsClientGetClientNum(0) == 2; };
    ASSERT_EQ(client.OnTsClientInit("127.0.0.1", m_Server.Port(), m_Server.Password()), 0);
    client.OnTsClientTalk(false);
    for (int reconnect = 0; reconnect < 2; ++reconnect) {
        ASSERT_TRUE(WaitUntil(connected, 15000)) << reconnect;
        client.OnTsClientStop();
        ASSERT_EQ(client.OnTsClientInit("127.0.0.1", m_Server.Port(), m_Server.Password()), 0);
        ASSERT_TRUE(WaitUntil(connected, 15000)) << reconnect;
        client.OnTsClientTalk(false);
    }
    // Half a second of the viewer's own time with the connection up: nothing may come.
    const size_t recorded = AudioTest::ReadWave(clock).size();
    EXPECT_TRUE(WaitUntil(
        [&] { return AudioTest::ReadWave(clock).size() >= recorded + AudioTest::kRate / 2; }, 30000,
        20));
    EXPECT_TRUE(listener.Connected());
    EXPECT_EQ(listener.Voice().size(), 0u) << "voice packets from a viewer";

    // The same microphone is heard once it is switched on: the test can see voice.
    client.OnTsClientVadOff();
    client.OnTsClientTalk(true);
    EXPECT_TRUE(WaitUntil([&] { return listener.Voice().size() > 10; }, 5000));
    client.OnTsClientStop();
}

// A server that hangs (SIGSTOP) with the connection open: the count reads 0
// once it has not answered for about two ping periods, and the reconnect
// follows three silent cycles later, instead of after the long silence that
// ends the connection.
TEST_F(VoiceOverMurmurTest, HungServerIsReconnectedAfterThreeSilentCycles) {
    using Clock = std::chrono::steady_clock;
    CVoiceState state;
    ASSERT_TRUE(Connect(state, 5000));
    state.m_TsClient.OnTsClientTalk(false);
    state.m_nThreadState = 1;
    std::thread supervision([&] { CVoiceSupervisor::ProcessTSClient(state); });

    EXPECT_TRUE(
        WaitUntil([&] { return state.m_nVoiceState == 0 && state.m_nUserCount == 1; }, 15000));
    ASSERT_TRUE(m_Server.Signal(SIGSTOP));
    const Clock::time_point hung = Clock::now();
    const bool zero = WaitUntil([&] { return state.m_nUserCount == 0; }, 20000);
    const Clock::time_point firstZero = Clock::now();
    const bool reconnect = zero && WaitUntil([&] { return state.m_nVoiceState == 1; }, 25000);
    const Clock::time_point reconnectAt = Clock::now();
    ASSERT_TRUE(m_Server.Signal(SIGCONT));
    state.RequestStop();
    supervision.join();
    state.m_TsClient.OnTsClientStop();

    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    ASSERT_TRUE(zero);
    ASSERT_TRUE(reconnect);
    // The count is read every 5 s, so the first 0 shows within one period of the notice.
    EXPECT_LE(duration_cast<milliseconds>(firstZero - hung).count(), 15500);
    // Three cycles of 0 (the first one included), the reconnect in the fourth.
    const auto cycles = duration_cast<milliseconds>(reconnectAt - firstZero).count();
    EXPECT_GE(cycles, 14000);
    EXPECT_LE(cycles, 16500);
}

}  // namespace
