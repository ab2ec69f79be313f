// A relay, the hidden process a talking client starts for a further voice server, on a real
// murmur under Xvfb: it connects and reports as always, but loads no page, so its process tree
// holds no WebKit process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "MurmurServer.h"
#include "ProcessTable.h"
#include "platform/CNamedMutex.h"
#include "platform/CProfileFile.h"
#include "ts3client.h"

using namespace gui_test;

namespace {

constexpr int kStartMs = 30000;
constexpr const char* kSlotKey = "-tsclient000";

// What a talking client holds for its relays, the talk mutex and the voice feed that is their
// microphone, in the client's XDG_RUNTIME_DIR, which is its folder. The feed stays open until
// ts3client_closeVoiceFeed.
std::unique_ptr<platform::CNamedMutex> StandInForTheTalker(const std::string& folder) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    bool existed = false;
    auto mutex = platform::CNamedMutex::Create("zelto_tsclient_jp", existed);
    if (ts3client_openVoiceFeed("zelto_tsclient_jp.feed") != ERROR_ok) mutex.reset();
    if (old)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    return mutex;
}

}  // namespace

// It ends as a talking client stops it (its stop value), and also when only the voice feed, its
// microphone, ends while the talk mutex and the stop value still say "go on".
TEST(RelayProcessTest, ReportsWithoutAWebProcessAndEndsByItsStopValueOrItsFeed) {
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.Start());
    MurmurServer murmur;
    ASSERT_TRUE(murmur.Start()) << murmur.Output();
    AuctionSite site({.voicePort = murmur.Port(), .voicePassword = murmur.Password()});
    for (const bool feedEnds : {false, true}) {
        ClientFolder folder(site.ConfigIni());
        ASSERT_TRUE(site.Ready() && folder.Ready());
        auto mutex = StandInForTheTalker(folder.Path());
        ASSERT_TRUE(mutex);
        // The talking client's start-up makes last/; here the test stands in for it.
        ASSERT_EQ(mkdir((folder.Path() + "/last").c_str(), 0700), 0);
        ASSERT_TRUE(platform::CProfileFile::WriteString(folder.RelayControlPath(), "config",
                                                        kSlotKey, "0"));

        ClientProcess relay;
        ASSERT_TRUE(relay.Start(
            folder, xvfb.Display(),
            {kSlotKey + std::string("127.0.0.1:") + std::to_string(murmur.Port())}, ""));
        // Its first report with itself online: fetched, connected and reporting.
        const std::string numKey = std::string(kSlotKey) + "_num";
        ASSERT_TRUE(WaitUntil(
            [&] {
                return platform::CProfileFile::GetInt(folder.RelayControlPath(), "config", numKey,
                                                      0) >= 1;
            },
            kStartMs))
            << relay.Output();
        if (!feedEnds) {
            // A viewer's web process comes before its first report; watched
            // for two seconds more all the same.
            std::string webProcess;
            EXPECT_FALSE(WaitUntil(
                [&] {
                    for (const SProcessEntry& process : Descendants(relay.Pid())) {
                        if (process.strName.find("WebKit") != std::string::npos)
                            webProcess = std::to_string(process.nPid) + " " + process.strName;
                    }
                    return !webProcess.empty();
                },
                2000, 100))
                << "pid " << webProcess;
            // Stopped as a talking client stops it, it still ends by itself.
            ASSERT_TRUE(platform::CProfileFile::WriteString(folder.RelayControlPath(), "config",
                                                            kSlotKey, "1"));
        }
        ts3client_closeVoiceFeed();
        const auto code = relay.WaitForExit(kStartMs);
        ASSERT_TRUE(code) << relay.Output();
        EXPECT_EQ(*code, 0);
        if (feedEnds) {
            EXPECT_EQ(platform::CProfileFile::GetString(folder.RelayControlPath(), "config",
                                                        kSlotKey, ""),
                      "0")
                << "the relay ended by its stop value, not by its feed";
        }
    }
}
