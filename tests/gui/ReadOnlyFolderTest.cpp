// A talking client run from a program folder the user cannot write, as a
// system-wide install lays it out: its settings come from the user's config
// folder, its log and its relays' control file live in the user's state
// folder, and its relays (of either type) run the program itself and report
// there. The program folder gets nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "GuiTestSupport.h"
#include "MurmurServer.h"
#include "platform/CProfileFile.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

constexpr int kStartMs = 30000;

}  // namespace

TEST(ReadOnlyFolderTest, TalkingClientAndRelaysWriteOnlyIntoTheUsersPlaces) {
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.Start());
    MurmurServer servers[3];
    for (MurmurServer& server : servers) ASSERT_TRUE(server.Start()) << server.Output();
    AuctionSite site({.voicePort = servers[0].Port(),
                      .voicePassword = servers[0].Password(),
                      .servers = {{"127.0.0.1", std::to_string(servers[0].Port()), "1"},
                                  {"127.0.0.1", std::to_string(servers[1].Port()), "1"},
                                  {"127.0.0.1", std::to_string(servers[2].Port()), "0"}}});
    ASSERT_TRUE(site.Ready());
    // The folder's own config.ini points nowhere: read, it would keep the client offline.
    ClientFolder folder("[config]\nConfigURL=http://127.0.0.1:1/nowhere.json\n");
    ASSERT_TRUE(folder.Ready());
    const std::string user = folder.Path() + "/xdg-config/zelto/config.ini";
    fs::create_directories(fs::path(user).parent_path());
    std::ofstream(user) << site.ConfigIni();
    ASSERT_EQ(chmod(user.c_str(), 0600), 0);
    const std::string state = folder.Path() + "/xdg-state/zelto";
    const std::string control = state + "/last/config.ini";
    // The runtime folder must be the user's alone, which the program folder no longer is.
    const std::string run = folder.Path() + "/run";
    fs::create_directory(run);
    ASSERT_EQ(chmod(run.c_str(), 0700), 0);
    // Read-only by its permission bits (the test's root privilege does not count).
    ASSERT_EQ(chmod(folder.Path().c_str(), 0555), 0);

    ClientProcess client;
    ASSERT_TRUE(
        client.Start(folder, xvfb.Display(), {"-debug"}, "text:talk-secret,ok",
                     {"XDG_STATE_HOME=" + folder.Path() + "/xdg-state", "XDG_RUNTIME_DIR=" + run}));
    ASSERT_TRUE(WaitForPaneText(client.Pid(), 2, "OnLine(num：", kStartMs)) << client.Output();
    ASSERT_TRUE(ClickTalkButton(xvfb.Display(), client.Pid()));
    ASSERT_TRUE(client.WaitForOutput("text=Start Talking!", 10000)) << client.Output();
    for (const char* slot : {"-tsclient001_status", "-tsclient002_status"}) {
        EXPECT_TRUE(WaitUntil(
            [&] { return platform::CProfileFile::GetString(control, "config", slot, "") == "0"; },
            kStartMs))
            << slot << " of " << control << "\n"
            << client.Output();
    }
    std::string log;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(state + "/log", error))
        log += ReadFile(entry.path().string());
    EXPECT_NE(log.find("OnInitialUpdate"), std::string::npos) << "the client's log";

    // Beside the program's own files only the test's: the run's output and
    // the folders it gave as the user's places.
    const std::set<std::string> expected = {"zelto",      "start.htm",  "music",      "res",
                                            "config.ini", "output.txt", "xdg-config", "xdg-state",
                                            "xdg-cache",  "xdg-data",   "run"};
    std::set<std::string> present;
    for (const auto& entry : fs::directory_iterator(folder.Path()))
        present.insert(entry.path().filename().string());
    EXPECT_EQ(present, expected);
    chmod(folder.Path().c_str(), 0755);
}
