#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "FakeTs3Client.h"
#include "ManualClock.h"
#include "TestExeFolder.h"
#include "WaitUntil.h"
#include "platform/CNamedMutex.h"
#include "platform/CProfileFile.h"
#include "voice/CRelayMonitor.h"
#include "voice/CTalkBroadcast.h"
#include "voice/CVoiceState.h"

using namespace voice;

namespace {

class RelayMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_ts3::Reset();
        std::strcpy(g_szTsClient, "-tsclient003127.0.0.1:9999");
        m_State.m_Config.strIp = "127.0.0.1";
        m_State.m_Config.nPort = 9999;
        m_State.m_nVoiceState = 0;
        m_State.m_nUserCount = 7;
        m_State.m_bRelayOnAir = true;
        m_State.UseClock(m_Clock);
        // The talking client's mutex, which a relay needs to go on.
        bool existed = false;
        m_pTalkMutex = platform::CNamedMutex::Create(CTalkBroadcast::kTalkMutexName, existed);
        ASSERT_TRUE(m_pTalkMutex);
    }
    void TearDown() override {
        m_State.RequestStop();
        m_Clock.SetRunFree(true);
        if (m_Thread.joinable()) m_Thread.join();
    }

    void Start() {
        m_Thread = std::thread([this] {
            CRelayMonitor::ProcessTsHide(m_State, [this] {
                m_nCloseModeAtExit = m_State.m_nCloseMode.load();
                m_nExitAtMs = m_Clock.NowMs();
                ++m_nExits;
            });
            m_bEnded = true;
        });
    }
    // Lets the monitor run its pauses until done() holds.
    bool RunUntil(const std::function<bool()>& done) { return m_Clock.RunUntil(done, 10); }
    std::string Key(const std::string& key) {
        return platform::CProfileFile::GetString(m_Folder.RelayControlFile(), "config", key,
                                                 "<missing>");
    }
    void SetSlot(const std::string& value) {
        platform::CProfileFile::WriteString(m_Folder.RelayControlFile(), "config", "-tsclient003",
                                            value);
    }

    TestExeFolder m_Folder;
    std::unique_ptr<platform::CNamedMutex> m_pTalkMutex;
    // The monitor's pauses run on this clock, from 0 ms on: the tests move it.
    ManualClock m_Clock;
    CVoiceState m_State;
    std::thread m_Thread;
    std::atomic<bool> m_bEnded{false};
    std::atomic<int> m_nExits{0};
    std::atomic<int> m_nCloseModeAtExit{-1};
    std::atomic<int64_t> m_nExitAtMs{-1};
};

TEST_F(RelayMonitorTest, ReportsUnderTheSlotKeysUntilTheStopValue) {
    SetSlot("0");
    Start();
    ASSERT_TRUE(RunUntil([&] { return Key("-tsclient003_num") == "7"; }));
    EXPECT_EQ(Key("-tsclient003_status"), "0");
    m_State.m_nUserCount = 9;
    m_State.m_nVoiceState = 1;
    const int64_t changedAt = m_Clock.NowMs();
    ASSERT_TRUE(RunUntil([&] { return Key("-tsclient003_num") == "9"; }));
    EXPECT_EQ(m_Clock.NowMs() - changedAt, 500) << "a report every 500 ms";
    EXPECT_EQ(Key("-tsclient003_status"), "1");
    EXPECT_EQ(m_nExits, 0);

    const int64_t stopAt = m_Clock.NowMs();
    SetSlot("1");
    ASSERT_TRUE(RunUntil([&] { return m_nExits == 1; }));
    EXPECT_EQ(m_nExitAtMs - stopAt, 500) << "the stop value is seen within one cycle";
    EXPECT_EQ(m_nCloseModeAtExit, 0);
    m_Thread.join();
    // The microphone went off when the stop value was read, not a second later.
    EXPECT_EQ(fake_ts3::CallsNamed("setClientSelfVariableAsInt"),
              std::vector<std::string>{"setClientSelfVariableAsInt(0,10,1)"});
    EXPECT_FALSE(m_State.m_bRelayOnAir);

    const auto lines = m_Folder.Messages("CMyBrowserView::ProcessTsHide");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "Start");
    EXPECT_EQ(lines[1], "OnTalking,127.0.0.1,9999,0,7");
    EXPECT_EQ(lines.back(), "End");
}

// Online on a server that does not let it speak, or that was not given the
// token (its certificate is unknown), a relay reports 2; once it may speak
// again, 0.
TEST_F(RelayMonitorTest, ReportsAServerThatRefusesItsVoice) {
    SetSlot("0");
    fake_ts3::SetSpeechRefused(true);
    Start();
    ASSERT_TRUE(RunUntil([&] { return Key("-tsclient003_status") == "2"; }));
    fake_ts3::SetSpeechRefused(false);
    ASSERT_TRUE(RunUntil([&] { return Key("-tsclient003_status") == "0"; }));
    fake_ts3::SetSpeechRefusal(SPEECH_TOKEN_WITHHELD);
    ASSERT_TRUE(RunUntil([&] { return Key("-tsclient003_status") == "2"; }));
    fake_ts3::SetSpeechRefused(false);
    ASSERT_TRUE(RunUntil([&] { return Key("-tsclient003_status") == "0"; }));
    // A relay that reconnects is not known to be refused.
    fake_ts3::SetSpeechRefused(true);
    m_State.m_nVoiceState = 1;
    ASSERT_TRUE(RunUntil([&] { return Key("-tsclient003_status") == "1"; }));
}

TEST_F(RelayMonitorTest, MissingSlotKeyEndsAfterTheFirstReport) {
    Start();
    ASSERT_TRUE(RunUntil([&] { return m_nExits == 1; }));
    EXPECT_EQ(m_nExitAtMs, 1500) << "one second, then one 500 ms cycle";
    EXPECT_EQ(Key("-tsclient003_num"), "7");
    EXPECT_EQ(Key("-tsclient003"), "<missing>");
}

TEST_F(RelayMonitorTest, AnyNonZeroSlotValueEndsTheRelay) {
    SetSlot("5");
    Start();
    ASSERT_TRUE(RunUntil([&] { return m_nExits == 1; }));
}

// The talking client was killed, or stopped without its stop values reaching
// the file: its mutex went with it, or the voice feed that is the relay's
// microphone ended, and the relay goes off the air within one cycle.
TEST_F(RelayMonitorTest, TalkerGoneTakesTheRelayOffTheAir) {
    const struct {
        const char* logLine;
        std::function<void()> goAway;
    } cases[] = {
        {"talk mutex gone", [this] { m_pTalkMutex.reset(); }},
        {"voice feed ended",
         [] { fake_ts3::SetSoundDeviceErrors(ERROR_sound_could_not_open_capture_device, 0); }},
    };
    int count = 7;  // a count of each case's own, so its first report is told apart
    for (const auto& c : cases) {
        m_State.m_nUserCount = ++count;
        fake_ts3::Reset();
        bool existed = false;
        m_pTalkMutex = platform::CNamedMutex::Create(CTalkBroadcast::kTalkMutexName, existed);
        m_State.m_bRelayOnAir = true;
        m_nExits = 0;
        SetSlot("0");
        Start();
        ASSERT_TRUE(RunUntil([&] { return Key("-tsclient003_num") == std::to_string(count); }))
            << c.logLine;
        const int64_t goneAt = m_Clock.NowMs();
        c.goAway();
        ASSERT_TRUE(RunUntil([&] { return m_nExits == 1; })) << c.logLine;
        EXPECT_EQ(m_nExitAtMs - goneAt, 500) << c.logLine;
        EXPECT_EQ(fake_ts3::CallsNamed("setClientSelfVariableAsInt"),
                  std::vector<std::string>{"setClientSelfVariableAsInt(0,10,1)"})
            << c.logLine;
        EXPECT_EQ(Key("-tsclient003"), "0") << c.logLine;
        m_Thread.join();
        const auto lines = m_Folder.Messages("CMyBrowserView::ProcessTsHide");
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.logLine), lines.end()) << c.logLine;
    }
}

TEST_F(RelayMonitorTest, WindowDestructionEndsItWithoutTheExitCommand) {
    SetSlot("0");
    Start();
    ASSERT_TRUE(m_Clock.WaitForSleeper());
    m_Clock.Advance(200);
    m_State.RequestStop();
    // The clock stands still: only the stop request can end the start delay.
    ASSERT_TRUE(WaitUntil([&] { return m_bEnded.load(); }, 3000));
    m_Thread.join();
    EXPECT_EQ(m_nExits, 0);
    EXPECT_EQ(m_State.m_nCloseMode, 1);
    EXPECT_TRUE(fake_ts3::CallsNamed("setClientSelfVariableAsInt").empty());
}

}  // namespace
