// A talking auctioneer with relays, as the real program under Xvfb, heard by
// bare Mumble listeners on every server: the voice is on the air exactly
// while the auctioneer means it. A microphone that is missing at first,
// the own server restarted under the talk, "Stop Talking!", an auctioneer
// ended by SIGTERM and by SIGKILL, and one that was refused the talk mutex.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>

#include "GuiTestSupport.h"
#include "MurmurServer.h"
#include "ProcessStats.h"
#include "RawMumbleClient.h"
#include "ToneSignal.h"
#include "platform/CProfileFile.h"

using namespace gui_test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kStartMs = 30000;
// Three silent 5 s cycles, the reconnect in the fourth, plus the new connection.
constexpr int kReconnectBoundMs = 45000;
// A relay that must end: one 500 ms cycle to see why, the one-second close
// timer, the window destruction. Its voice must be off the air by then in
// every build; a sanitizer build's process takes longer to exit (the leak
// check at the end), so only the process gets more time there.
constexpr int kOffAirMs = 3000;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRelayGoneMs = 10000;
#else
constexpr int kRelayGoneMs = kOffAirMs;
#endif

long MsBetween(Clock::time_point from, Clock::time_point to) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

class TalkTrustTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Xvfb.Start()) << "Xvfb did not start";
        for (MurmurServer& server : m_Servers) ASSERT_TRUE(server.Start()) << server.Output();
        std::vector<AuctionSite::SServerItem> list;
        for (MurmurServer& server : m_Servers)
            list.push_back({"127.0.0.1", std::to_string(server.Port()), "1"});
        m_pSite = std::make_unique<AuctionSite>(
            AuctionSite::SOptions{.voicePort = m_Servers[0].Port(),
                                  .voicePassword = m_Servers[0].Password(),
                                  .servers = list});
        ASSERT_TRUE(m_pSite->Ready());
        m_pFolder = std::make_unique<ClientFolder>(m_pSite->ConfigIni(), "faults");
        ASSERT_TRUE(m_pFolder->Ready());
        m_strMic = m_pFolder->Path() + "/mic.wav";
        for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(Listen(i));
    }

    bool Listen(size_t server) {
        m_Listeners[server] = std::make_unique<RawMumbleClient>();
        return m_Listeners[server]->Connect(m_Servers[server].Port(), m_Servers[server].Password(),
                                            "bidder" + std::to_string(server));
    }

    bool StartAuctioneer(ClientProcess& client, const std::string& answers,
                         const std::string& output) {
        return client.Start(*m_pFolder, m_Xvfb.Display(), {"-debug"}, answers,
                            {"ZELTO_VOICE_CAPTURE=file:" + m_strMic}, output) &&
               WaitForPaneText(client.Pid(), 2, "OnLine(num：", kStartMs);
    }

    // Presses the talk button and waits until the box that follows was answered.
    bool PressTalk(const ClientProcess& client, const std::string& box, int occurrence) {
        if (!ClickTalkButton(m_Xvfb.Display(), client.Pid())) return false;
        const std::string line = "text=" + box;
        if (!WaitUntil([&] { return Count(client.Output(), line) >= occurrence; }, 10000))
            return false;
        // Answered a moment after it showed (typically 0.3 s): gone from the tree then.
        if (!WaitForNoDialog(client.Pid(), 10000)) return false;
        // Off the button, as a person's hand moves on: its prompt gives the message pane back.
        return MovePointerToPage(m_Xvfb.Display(), client.Pid());
    }

    static int Count(const std::string& text, const std::string& part) {
        int count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

    std::vector<pid_t> Relays(pid_t auctioneer) const {
        std::vector<pid_t> relays;
        for (pid_t pid : ProcessesUnder(m_pFolder->Path())) {
            if (pid != auctioneer && ProcessArguments(pid).size() == 2) relays.push_back(pid);
        }
        return relays;
    }

    bool EveryServerHears(Clock::time_point since, size_t from = 0) const {
        for (size_t i = from; i < 3; ++i) {
            if (m_Listeners[i]->VoiceSince(since) < 20) return false;
        }
        return true;
    }

    // The last voice packet server `i` relayed to its bidder.
    RawMumbleClient::SVoice LastVoice(size_t i) const {
        const auto voice = m_Listeners[i]->Voice();
        return voice.empty() ? RawMumbleClient::SVoice{} : voice.back();
    }

    std::string SlotValue(int slot) const {
        return platform::CProfileFile::GetString(m_pFolder->RelayControlPath(), "config",
                                                 "-tsclient00" + std::to_string(slot), "<missing>");
    }

    XvfbServer m_Xvfb;
    MurmurServer m_Servers[3];
    std::unique_ptr<AuctionSite> m_pSite;
    std::unique_ptr<ClientFolder> m_pFolder;
    std::unique_ptr<RawMumbleClient> m_Listeners[3];
    std::string m_strMic;
};

}  // namespace

// From a missing microphone to a restart of the own server, "Stop Talking!"
// and an auctioneer that receives SIGTERM.
TEST_F(TalkTrustTest, VoiceFollowsTheTalkButtonAndEndsWithTheAuctioneer) {
    ClientProcess auctioneer;
    ASSERT_TRUE(
        StartAuctioneer(auctioneer, "text:talk-secret,ok,ok,text:talk-secret,ok", "first.txt"))
        << auctioneer.Output();

    // No microphone yet: talking starts, the message pane says why nobody
    // hears; the microphone that appears is taken, by the relays as well.
    ASSERT_TRUE(PressTalk(auctioneer, "Start Talking!", 1)) << auctioneer.Output();
    EXPECT_TRUE(WaitForPaneText(auctioneer.Pid(), 0, "无法打开麦克风", 5000))
        << auctioneer.Output();
    ASSERT_TRUE(WaitUntil([&] { return Relays(auctioneer.Pid()).size() == 2; }, 10000));
    EXPECT_EQ(m_Listeners[0]->Voice().size(), 0u);
    ASSERT_TRUE(tone_signal::WriteSignalWave(m_strMic, 2));
    const Clock::time_point micAppeared = Clock::now();
    EXPECT_TRUE(WaitUntil([&] { return EveryServerHears(micAppeared); }, 10000));
    EXPECT_TRUE(WaitForPaneText(auctioneer.Pid(), 0, "就绪", 5000)) << auctioneer.Output();

    // The own server restarted: after the reconnect its bidders hear the
    // auctioneer again, and the talk button stays pressed.
    m_Servers[0].Kill();
    ASSERT_TRUE(m_Servers[0].Restart()) << m_Servers[0].Output();
    ASSERT_TRUE(Listen(0));
    const Clock::time_point restarted = Clock::now();
    EXPECT_TRUE(
        WaitUntil([&] { return m_Listeners[0]->VoiceSince(restarted) > 20; }, kReconnectBoundMs))
        << m_pFolder->LogText();
    EXPECT_TRUE(WaitForToggleButton(auctioneer.Pid(), 0, true, 1000));

    // "Stop Talking!": every server falls silent within one relay cycle, and
    // the last packet ends the speech.
    ASSERT_TRUE(PressTalk(auctioneer, "Stop Talking!", 1)) << auctioneer.Output();
    const Clock::time_point stopped = Clock::now();
    // Each speech ends with its terminator packet (typically within a few
    // hundred milliseconds); the relays' end then shows that nothing follows.
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (size_t i = 0; i < 3; ++i) {
                if (!LastVoice(i).terminator) return false;
            }
            return true;
        },
        10000));
    EXPECT_TRUE(WaitUntil([&] { return Relays(auctioneer.Pid()).empty(); }, kRelayGoneMs));
    for (size_t i = 0; i < 3; ++i) {
        const RawMumbleClient::SVoice last = LastVoice(i);
        EXPECT_LE(MsBetween(stopped, last.at), 1500) << "server " << i;
        EXPECT_TRUE(last.terminator) << "server " << i;
    }

    // Talking again, then SIGTERM: the stop values are written, the relays
    // end and the other servers fall silent.
    ASSERT_TRUE(PressTalk(auctioneer, "Start Talking!", 2)) << auctioneer.Output();
    const Clock::time_point again = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return EveryServerHears(again); }, 10000));
    ASSERT_EQ(kill(auctioneer.Pid(), SIGTERM), 0);
    const Clock::time_point terminated = Clock::now();
    EXPECT_TRUE(WaitUntil([&] { return Relays(auctioneer.Pid()).empty(); }, kRelayGoneMs));
    EXPECT_LE(MsBetween(terminated, LastVoice(1).at), kOffAirMs);
    EXPECT_LE(MsBetween(terminated, LastVoice(2).at), kOffAirMs);
    EXPECT_TRUE(auctioneer.WaitForExit(10000).has_value()) << auctioneer.Output();
    for (int slot = 0; slot < 8; ++slot) EXPECT_EQ(SlotValue(slot), "1") << slot;
}

// Killed outright, the auctioneer writes nothing; its relays notice that its
// talk mutex went with it and leave the air by themselves.
TEST_F(TalkTrustTest, RelaysOfAKilledAuctioneerLeaveTheAir) {
    ASSERT_TRUE(tone_signal::WriteSignalWave(m_strMic, 2));
    ClientProcess auctioneer;
    ASSERT_TRUE(StartAuctioneer(auctioneer, "text:talk-secret,ok", "killed.txt"))
        << auctioneer.Output();
    ASSERT_TRUE(PressTalk(auctioneer, "Start Talking!", 1)) << auctioneer.Output();
    const Clock::time_point talking = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return EveryServerHears(talking); }, 10000));
    const std::vector<pid_t> relays = Relays(auctioneer.Pid());
    ASSERT_EQ(relays.size(), 2u);

    auctioneer.Kill();
    const Clock::time_point killed = Clock::now();
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (pid_t relay : relays) {
                if (ProcessStats::Alive(relay)) return false;
            }
            return true;
        },
        kRelayGoneMs));
    EXPECT_LE(MsBetween(killed, LastVoice(1).at), kOffAirMs);
    EXPECT_LE(MsBetween(killed, LastVoice(2).at), kOffAirMs);
    EXPECT_EQ(SlotValue(1), "0") << "nobody wrote a stop value";
}

// The talk mutex cannot be made (its guard's name in the runtime folder is
// taken by a folder): talking is refused with "Talk Mutex Error!" and no relay
// starts. SIGTERM while that box is still open (as the demo's end sends it)
// ends the client cleanly: the box is closed before the view goes.
TEST_F(TalkTrustTest, SignalDuringTalkMutexErrorEndsTheClientCleanly) {
    ASSERT_TRUE(std::filesystem::create_directory(m_pFolder->Path() + "/zelto_tsclient_jp.guard"));
    ClientProcess auctioneer;
    ASSERT_TRUE(StartAuctioneer(auctioneer, "text:talk-secret", "refused.txt"))
        << auctioneer.Output();
    ASSERT_TRUE(ClickTalkButton(m_Xvfb.Display(), auctioneer.Pid()));
    ASSERT_TRUE(auctioneer.WaitForOutput("text=Talk Mutex Error!", 10000)) << auctioneer.Output();
    EXPECT_TRUE(Relays(auctioneer.Pid()).empty());
    ASSERT_EQ(kill(auctioneer.Pid(), SIGTERM), 0);
    const auto code = auctioneer.WaitForExit(15000);
    ASSERT_TRUE(code) << auctioneer.Output();
    EXPECT_EQ(*code, 0) << auctioneer.Output();
    EXPECT_NE(m_pFolder->LogText().find("talk mutex cannot be created"), std::string::npos);
}
