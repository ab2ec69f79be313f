// The files and folders the program makes beside itself and in its runtime
// folder hold the server document, visited addresses and the relays' state:
// they are the user's alone, for a -debug run of a talking client with a
// relay as well.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "GuiTestSupport.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

constexpr int kStartMs = 30000;

std::string ModeOf(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return "missing";
    char text[8];
    std::snprintf(text, sizeof(text), "%04o", info.st_mode & 07777);
    return (S_ISDIR(info.st_mode)   ? "dir "
            : S_ISREG(info.st_mode) ? "file "
                                    : "other ") +
           std::string(text);
}

}  // namespace

TEST(FileModesTest, EverythingTheProgramMakesIsTheUsersAlone) {
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start";
    AuctionSite site({.voicePort = 1,
                      .voicePassword = "pw",
                      .servers = {{"127.0.0.1", "1"}, {"127.0.0.1", "2"}}});
    ASSERT_TRUE(site.Ready());
    ClientFolder folder(site.ConfigIni());
    ASSERT_TRUE(folder.Ready());
    fs::remove_all(folder.Path() + "/last");  // the program makes it itself
    ClientProcess client;
    ASSERT_TRUE(client.Start(folder, xvfb.Display(), {"-debug"}, "text:talk-secret,ok"));
    ASSERT_TRUE(WaitForWindow(xvfb.Display(), "version", kStartMs)) << client.Output();
    ASSERT_TRUE(WaitForToolbar(client.Pid(), kStartMs));
    ASSERT_TRUE(ClickTalkButton(xvfb.Display(), client.Pid()));
    ASSERT_TRUE(client.WaitForOutput("text=Start Talking!", 10000)) << client.Output();
    // The relay of the second server reports into the relay control file.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return ReadFile(folder.RelayControlPath()).find("-tsclient001_num") !=
                   std::string::npos;
        },
        kStartMs))
        << ReadFile(folder.RelayControlPath());

    std::vector<std::pair<std::string, std::string>> expected = {
        {"log", "dir 0700"},
        {"last", "dir 0700"},
        {"last/config.ini", "file 0600"},
        {"last/config.ini.lock", "file 0600"},
        {"zelto_tsclient_jp.mutex", "file 0600"},
        {"zelto_tsclient_jp.guard", "file 0600"},
    };
    for (const char* made : {"log", "last"}) {
        for (const auto& entry : fs::directory_iterator(folder.Path() + "/" + made)) {
            const std::string name = std::string(made) + "/" + entry.path().filename().string();
            if (std::find_if(expected.begin(), expected.end(),
                             [&](const auto& e) { return e.first == name; }) == expected.end())
                expected.emplace_back(name, "file 0600");
        }
    }
    EXPECT_GE(expected.size(), 7u) << "a log file too";
    for (const auto& [name, mode] : expected)
        EXPECT_EQ(ModeOf(folder.Path() + "/" + name), mode) << name;
}
