// A relay, the hidden process a talking client starts for a further voice server, on a real
// murmur under Xvfb: it connects and reports as always, but loads no page, so its process tree
// holds no WebKit process.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "MurmurServer.h"
#include "platform/CNamedMutex.h"
#include "platform/CProfileFile.h"

using namespace gui_test;

namespace {

constexpr int kStartMs = 30000;
constexpr const char* kSlotKey = "-tsclient000";

// The processes whose parent is `pid`, and theirs, as (pid, command name).
std::vector<std::pair<pid_t, std::string>> Descendants(pid_t pid) {
    std::vector<std::pair<pid_t, std::string>> found;
    std::vector<pid_t> parents = {pid};
    for (size_t next = 0; next < parents.size(); ++next) {
        DIR* proc = opendir("/proc");
        if (!proc) break;
        while (dirent* entry = readdir(proc)) {
            const std::string stat = ReadFile(std::string("/proc/") + entry->d_name + "/stat");
            const size_t open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            pid_t parent = 0;
            if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) != 1 ||
                parent != parents[next])
                continue;
            const pid_t child = static_cast<pid_t>(std::stol(entry->d_name));
            found.emplace_back(child, stat.substr(open + 1, close - open - 1));
            parents.push_back(child);
        }
        closedir(proc);
    }
    return found;
}

// The talk mutex lives in the client's XDG_RUNTIME_DIR, which is its folder.
std::unique_ptr<platform::CNamedMutex> HoldTalkMutex(const std::string& folder) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    bool existed = false;
    auto mutex = platform::CNamedMutex::Create("zelto_tsclient_jp", existed);
    if (old)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    return mutex;
}

}  // namespace

TEST(RelayProcessTest, ReportsItsServerWithoutAWebProcess) {
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.Start());
    MurmurServer murmur;
    ASSERT_TRUE(murmur.Start()) << murmur.Output();
    AuctionSite site({.voicePort = murmur.Port(), .voicePassword = murmur.Password()});
    ClientFolder folder(site.ConfigIni());
    ASSERT_TRUE(site.Ready() && folder.Ready());
    auto mutex = HoldTalkMutex(folder.Path());
    ASSERT_TRUE(mutex);
    // The talking client's start-up makes last/; here the test stands in for it.
    ASSERT_EQ(mkdir((folder.Path() + "/last").c_str(), 0700), 0);
    ASSERT_TRUE(
        platform::CProfileFile::WriteString(folder.RelayControlPath(), "config", kSlotKey, "0"));

    ClientProcess relay;
    ASSERT_TRUE(relay.Start(folder, xvfb.Display(),
                            {kSlotKey + std::string("127.0.0.1:") + std::to_string(murmur.Port())},
                            ""));
    // Its first report with itself online: fetched, connected and reporting.
    const std::string numKey = std::string(kSlotKey) + "_num";
    ASSERT_TRUE(WaitUntil(
        [&] {
            return platform::CProfileFile::GetInt(folder.RelayControlPath(), "config", numKey, 0) >=
                   1;
        },
        kStartMs))
        << relay.Output();
    SleepMs(2000);  // a web process would have come by now
    for (const auto& [pid, name] : Descendants(relay.Pid()))
        EXPECT_EQ(name.find("WebKit"), std::string::npos) << "pid " << pid << " " << name;

    // Stopped as a talking client stops it, it still ends by itself.
    ASSERT_TRUE(
        platform::CProfileFile::WriteString(folder.RelayControlPath(), "config", kSlotKey, "1"));
    const auto code = relay.WaitForExit(kStartMs);
    ASSERT_TRUE(code) << relay.Output();
    EXPECT_EQ(*code, 0);
}
