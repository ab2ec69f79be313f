// Faults of the voice side with real processes: the program under Xvfb as
// viewer and as talking auctioneer with its relays, real murmur servers that
// are killed and restarted, a relay killed, the relay control file made
// read-only and the log folder removed under a running client, and voice
// servers that complete TLS and then send garbage or nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <regex>

#include "GuiTestSupport.h"
#include "HostileServer.h"
#include "MurmurServer.h"
#include "ProcessStats.h"
#include "platform/CProfileFile.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

constexpr int kStartMs = 30000;
// Three silent 5 s cycles, the reconnect in the fourth, its count one cycle
// later, plus start-up slack.
constexpr int kReconnectBoundMs = 45000;

// One server line of the status window: its state word and listeners.
struct ServerLine {
    bool online = false;
    int num = 0;
    bool operator==(const ServerLine&) const = default;
};

// The server lines the client's status window shows now, read as a screen
// reader reads them.
std::vector<ServerLine> StatusLines(pid_t pid) {
    const std::string text = WindowText(pid, "Auction Server List").value_or("");
    const std::regex line(std::string("status：(online|reconnect) *,num：(\\d+)"));
    std::vector<ServerLine> lines;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
        lines.push_back({(*it)[1] == "online", std::stoi((*it)[2])});
    }
    return lines;
}

// Server `index` went away and came back within `history`: reconnecting (the
// voice library resuming, or the supervision rebuilding), then on line with
// listeners again.
bool WentAwayAndCameBack(const std::vector<std::vector<ServerLine>>& history, size_t index) {
    bool away = false;
    for (const auto& lines : history) {
        if (index >= lines.size()) continue;
        const ServerLine& server = lines[index];
        if (!server.online) away = true;
        if (away && server.online && server.num > 0) return true;
    }
    return false;
}

// The counts of the supervision ("There are N clients online") and its
// reconnects (-1) in the order of a log that only one process writes.
std::vector<int> SupervisionEvents(const std::string& log) {
    std::vector<int> events;
    const std::regex event("There are (\\d+) clients online|voice server start reconnect");
    for (std::sregex_iterator it(log.begin(), log.end(), event), end; it != end; ++it) {
        events.push_back((*it)[1].matched ? std::stoi((*it)[1]) : -1);
    }
    return events;
}

// Nobody counted, then listeners again: the voice came back.
bool SilenceThenVoice(const std::vector<int>& events) {
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i] != 0) continue;
        for (size_t later = i + 1; later < events.size(); ++later) {
            if (events[later] > 0) return true;
        }
    }
    return false;
}

int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

::testing::AssertionResult AllAlive(const std::map<std::string, pid_t>& processes) {
    for (const auto& [name, pid] : processes) {
        if (!ProcessStats::Alive(pid)) return ::testing::AssertionFailure() << name << " is gone";
    }
    return ::testing::AssertionSuccess();
}

// What a sanitizer build found in any process writing to `output`.
void ExpectNoSanitizerReport(const std::string& output) {
    EXPECT_EQ(output.find("ERROR: AddressSanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error:"), std::string::npos) << output;
}

std::vector<uint8_t> Garbage() {
    std::mt19937 random(3);
    std::vector<uint8_t> bytes(256);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

class VoiceFaultTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Xvfb.Start()) << "Xvfb did not start"; }

    XvfbServer m_Xvfb;
};

}  // namespace

// Viewer and talking auctioneer on server 0, relays on servers 1 and 2.
// All three servers die and come back: every connection shows reconnect while
// its server is away and a good count again after, without a new press of Talk. Then a relay is
// killed, the relay control file made read-only and the viewer's log folder
// removed: the others go on, the file stays whole, lines are dropped.
TEST_F(VoiceFaultTest, ServersRestartRelayDiesFilesFail) {
    MurmurServer servers[3];
    for (MurmurServer& server : servers) ASSERT_TRUE(server.Start()) << server.Output();
    std::vector<AuctionSite::SServerItem> list;
    for (MurmurServer& server : servers)
        list.push_back({"127.0.0.1", std::to_string(server.Port()), "1"});
    AuctionSite site(
        {.voicePort = servers[0].Port(), .voicePassword = servers[0].Password(), .servers = list});
    ASSERT_TRUE(site.Ready());
    ClientFolder auctioneerFolder(site.ConfigIni(), "faults"),
        viewerFolder(site.ConfigIni(), "faults");
    ASSERT_TRUE(auctioneerFolder.Ready() && viewerFolder.Ready());

    // The auctioneer talks before the viewer's window can cover its button.
    ClientProcess auctioneer, viewer;
    ASSERT_TRUE(
        auctioneer.Start(auctioneerFolder, m_Xvfb.Display(), {"-debug"}, "text:talk-secret,ok"));
    ASSERT_TRUE(WaitForPaneText(auctioneer.Pid(), 2, "OnLine(num：", kStartMs))
        << auctioneer.Output();
    ASSERT_TRUE(ClickTalkButton(m_Xvfb.Display(), auctioneer.Pid()));
    ASSERT_TRUE(auctioneer.WaitForOutput("text=Start Talking!", kStartMs)) << auctioneer.Output();
    // Both relays run their own program within a second here; every core busy makes it
    // more than ten, so they get as long as a client's start.
    std::map<int, pid_t> relays;  // by slot
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (pid_t pid : ProcessesUnder(auctioneerFolder.Path())) {
                const std::vector<std::string> args = ProcessArguments(pid);
                if (pid != auctioneer.Pid() && args.size() == 2) relays[args[1][11] - '0'] = pid;
            }
            return relays.size() == 2;
        },
        kStartMs));
    ASSERT_TRUE(viewer.Start(viewerFolder, m_Xvfb.Display(), {"-debug"}, ""));
    ASSERT_TRUE(WaitForPaneText(viewer.Pid(), 2, "OnLine(num：", kStartMs)) << viewer.Output();
    const std::map<std::string, pid_t> processes = {{"auctioneer", auctioneer.Pid()},
                                                    {"viewer", viewer.Pid()},
                                                    {"relay 1", relays[1]},
                                                    {"relay 2", relays[2]}};
    auto everyServerListened = [&] {
        const std::vector<ServerLine> lines = StatusLines(auctioneer.Pid());
        if (lines.size() != 3) return false;
        for (const ServerLine& server : lines) {
            if (!server.online || server.num == 0) return false;
        }
        return true;
    };
    ASSERT_TRUE(WaitUntil(everyServerListened, kStartMs)) << auctioneer.Output();

    // Every server killed as a crash would end it, and started again.
    const size_t viewerLogBeforeKill = viewerFolder.LogText().size();
    for (MurmurServer& server : servers) server.Kill();
    // The window changes once a second; a reconnect shows for several seconds.
    std::vector<std::vector<ServerLine>> history;
    // The servers come back once every connection has counted nobody (at its
    // next 5 s cycle), so that each shows the time it was away.
    EXPECT_TRUE(WaitUntil(
        [&] {
            history.push_back(StatusLines(auctioneer.Pid()));
            return history.back().size() == 3 &&
                   std::all_of(
                       history.back().begin(), history.back().end(),
                       [](const ServerLine& server) { return !server.online || server.num == 0; });
        },
        kReconnectBoundMs, 200))
        << history.size() << " samples";
    for (MurmurServer& server : servers) ASSERT_TRUE(server.Restart()) << server.Output();
    EXPECT_TRUE(WaitUntil(
        [&] {
            history.push_back(StatusLines(auctioneer.Pid()));
            return WentAwayAndCameBack(history, 0) && WentAwayAndCameBack(history, 1) &&
                   WentAwayAndCameBack(history, 2);
        },
        kReconnectBoundMs, 200))
        << history.size() << " samples";
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::string log = viewerFolder.LogText().substr(viewerLogBeforeKill);
            return SilenceThenVoice(SupervisionEvents(log));
        },
        kReconnectBoundMs))
        << viewerFolder.LogText().substr(viewerLogBeforeKill);
    EXPECT_TRUE(AllAlive(processes));
    EXPECT_TRUE(WaitUntil(everyServerListened, 15000)) << auctioneer.Output();

    // Relay 1 killed while talking: the others go on; its report stays as it was.
    const std::string file = auctioneerFolder.RelayControlPath();
    auto report = [&](int slot, const char* which) {
        return platform::CProfileFile::GetString(file, "config",
                                                 "-tsclient00" + std::to_string(slot) + which, "");
    };
    const std::vector<ServerLine> beforeKill = StatusLines(auctioneer.Pid());
    ASSERT_EQ(beforeKill.size(), 3u);
    const std::string killedStatus = report(1, "_status"), killedNum = report(1, "_num");
    // Relays run without -debug: that relay 2 reports on shows in the file.
    auto relay2Reports = [&] {
        return platform::CProfileFile::WriteString(file, "config", "-tsclient002_num", "77") &&
               WaitUntil([&] { return report(2, "_num") != "77"; }, 3000);
    };
    ASSERT_EQ(kill(relays[1], SIGKILL), 0);
    EXPECT_TRUE(WaitUntil([&] { return !ProcessStats::Alive(relays[1]); }, 10000));
    EXPECT_TRUE(relay2Reports());
    // Nobody writes the dead relay's slot: watched for four of relay 2's
    // 500 ms cycles after it reported.
    EXPECT_FALSE(WaitUntil(
        [&] { return report(1, "_status") != killedStatus || report(1, "_num") != killedNum; },
        2000))
        << ReadFile(file);
    EXPECT_TRUE(AllAlive(
        {{"auctioneer", auctioneer.Pid()}, {"viewer", viewer.Pid()}, {"relay 2", relays[2]}}));
    const std::vector<ServerLine> afterKill = StatusLines(auctioneer.Pid());
    ASSERT_EQ(afterKill.size(), 3u);
    EXPECT_EQ(afterKill[1], beforeKill[1])
        << "the status window shows the dead relay's last report";

    // The relay control file read-only: writes are refused, the file stays
    // byte for byte, relay 2 runs on and writes again once it may.
    const std::string frozen = ReadFile(file);
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    // Four of relay 2's 500 ms cycles try to write meanwhile.
    EXPECT_FALSE(WaitUntil([&] { return ReadFile(file) != frozen; }, 2000));
    EXPECT_TRUE(ProcessStats::Alive(relays[2]));
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    EXPECT_TRUE(relay2Reports());
    EXPECT_EQ(report(2, "_status"), "0");
    EXPECT_EQ(report(0, ""), "0");

    // The viewer's log folder removed: lines are dropped, not written
    // elsewhere; once the folder is back, lines follow again.
    fs::remove_all(viewerFolder.Path() + "/log");
    // One 5 s supervision cycle, which logs, passes meanwhile.
    EXPECT_FALSE(WaitUntil(
        [&] {
            return fs::exists(viewerFolder.Path() + "/log") || !ProcessStats::Alive(viewer.Pid());
        },
        6000));
    fs::create_directory(viewerFolder.Path() + "/log");
    EXPECT_TRUE(viewer.WaitForLog(viewerFolder, "clients online", 8000));

    EXPECT_TRUE(AllAlive(
        {{"auctioneer", auctioneer.Pid()}, {"viewer", viewer.Pid()}, {"relay 2", relays[2]}}));
    ExpectNoSanitizerReport(auctioneer.Output());
    ExpectNoSanitizerReport(viewer.Output());
}

// A voice server that completes TLS and sends garbage, then one that sends
// nothing at all, on the port of a real murmur: the viewer's supervision
// gives up on each, reconnects, and is on line once murmur is back.
TEST_F(VoiceFaultTest, GarbageAndSilentServersAreLeftForTheRealOne) {
    MurmurServer murmur;
    ASSERT_TRUE(murmur.Start()) << murmur.Output();
    const uint16_t port = murmur.Port();
    murmur.Stop();
    AuctionSite site({.voicePort = port, .voicePassword = murmur.Password()});
    ASSERT_TRUE(site.Ready());
    ClientFolder folder(site.ConfigIni(), "faults");
    ASSERT_TRUE(folder.Ready());

    auto garbage = std::make_unique<HostileServer>(Garbage(), port);
    ASSERT_EQ(garbage->Port(), port);
    ClientProcess viewer;
    ASSERT_TRUE(viewer.Start(folder, m_Xvfb.Display(), {"-debug"}, ""));
    ASSERT_TRUE(WaitUntil([&] { return garbage->Served(); }, kStartMs)) << viewer.Output();
    garbage.reset();

    // The reconnect after three silent cycles finds a peer that never welcomes it.
    HostileServer silent({}, port);
    ASSERT_TRUE(WaitUntil([&] { return silent.Served(); }, kReconnectBoundMs))
        << folder.LogText() << viewer.Output();
    ASSERT_TRUE(murmur.Restart()) << murmur.Output();
    const std::string reconnect = "voice server start reconnect127.0.0.1";
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::vector<int> events = SupervisionEvents(folder.LogText());
            return CountOf(folder.LogText(), reconnect) >= 2 && !events.empty() &&
                   events.back() > 0;
        },
        kReconnectBoundMs + 20000))
        << folder.LogText() << viewer.Output();
    EXPECT_TRUE(WaitForPaneText(viewer.Pid(), 2, "OnLine(num：", 10000)) << viewer.Output();
    EXPECT_TRUE(ProcessStats::Alive(viewer.Pid()));
    ExpectNoSanitizerReport(viewer.Output());
}
