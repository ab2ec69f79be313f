#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LossyLink.h"
#include "MumbleClientRun.h"
#include "MurmurServer.h"
#include "ProcessTable.h"
#include "PulseServer.h"
#include "TempFolder.h"
#include "WaitUntil.h"

// The fixtures that start servers and daemons leave nothing behind when ctest's timeout kills
// the test process (SIGKILL): a forked copy of the test starts a lossy link with a murmur in its
// server namespace, a PulseAudio with a recording, and Debian's Mumble client under its own
// Xvfb, and is then killed. Its whole tree, the daemons inside the link's namespaces among it
// (a daemon that forked itself away would no longer be below the copy), has to end.

namespace {

// The copy's start: openssl's key for the Mumble client and the servers' starts, on a loaded
// machine (some 5 s on an idle one).
constexpr int kStartMs = 120000;
// What the kernel and the keeper take to end the tree: milliseconds on an idle machine.
constexpr int kGoneMs = 20000;

bool CanRun() {
    return geteuid() == 0 && access("/usr/bin/vde_switch", X_OK) == 0 &&
           access("/usr/bin/wirefilter", X_OK) == 0 && access("/usr/sbin/nft", X_OK) == 0 &&
           access("/usr/sbin/murmurd", X_OK) == 0 && MumbleClientRun::Installed();
}

// A process seen in the tree, by its pid and its command name: a pid used again belongs to
// another process.
struct SSeen {
    pid_t pid;
    std::string name;
};

bool Alive(const SSeen& seen) {
    const std::optional<SProcessEntry> entry = ReadProcessEntry(seen.pid);
    return entry && entry->cState != 'Z' && entry->strName == seen.name;
}

std::string Names(const std::vector<SSeen>& processes) {
    std::string text;
    for (const SSeen& seen : processes)
        text += " " + seen.name + "(" + std::to_string(seen.pid) + ")";
    return text;
}

TEST(FixtureTreeTest, KilledTestProcessLeavesNoneOfItsFixtures) {
    if (!CanRun()) GTEST_SKIP() << "needs root, vde2, nftables, murmurd and mumble";
    TempFolder folder("zelto-fixture-tree-");
    ASSERT_FALSE(folder.Path().empty());
    const std::string ready = folder.File("ready");
    ChildProcess copy;
    ASSERT_TRUE(copy.Fork([&] {
        LossyLink link;
        if (!link.Start()) return 1;
        MurmurServer murmur({.host = link.ServerAddress(),
                             .argvPrefix = link.ExecPrefix(LossyLink::ESide::Server)});
        PulseServer pulse({"speaker", "mic"});
        if (!murmur.Start() || !pulse.Start()) return 2;
        const std::unique_ptr<ChildProcess> recorder =
            pulse.StartTool({"parec", "--device=speaker.monitor", folder.File("heard.raw")});
        MumbleClientRun mumble({.host = link.ServerAddress(),
                                .port = murmur.Port(),
                                .pulseServer = pulse.Address(),
                                .source = "mic.monitor",
                                .sink = "speaker",
                                .argvPrefix = link.ExecPrefix(LossyLink::ESide::Client)});
        if (!recorder || !mumble.Start()) return 3;
        std::ofstream(ready + ".part") << link.NamespaceId(LossyLink::ESide::Server) << " "
                                       << link.NamespaceId(LossyLink::ESide::Client) << "\n";
        std::rename((ready + ".part").c_str(), ready.c_str());
        // Stays until the test kills it; the bound only ends a copy the test lost.
        WaitUntil([] { return false; }, kStartMs + kGoneMs, 100);
        return 0;
    }));
    std::optional<int> failed;
    ASSERT_TRUE(WaitUntil(
        [&] {
            failed = copy.WaitForExit(0);
            return failed || access(ready.c_str(), R_OK) == 0;
        },
        kStartMs, 100));
    ASSERT_FALSE(failed) << "the copy's fixtures did not start: step " << *failed;
    uint64_t spaces[2] = {0, 0};
    std::ifstream(ready) >> spaces[0] >> spaces[1];
    ASSERT_NE(spaces[0], 0u);
    ASSERT_NE(spaces[1], 0u);

    // Everything below the copy and everything inside the namespaces, read before the kill.
    std::vector<SSeen> tree;
    for (const SProcessEntry& entry : Descendants(copy.Pid()))
        tree.push_back({entry.nPid, entry.strName});
    for (const uint64_t space : spaces) {
        for (const pid_t pid : NetworkNamespace::ProcessesIn(space)) {
            const std::optional<SProcessEntry> entry = ReadProcessEntry(pid);
            const bool known = std::any_of(tree.begin(), tree.end(),
                                           [&](const SSeen& seen) { return seen.pid == pid; });
            if (entry && !known) tree.push_back({pid, entry->strName});
        }
    }
    const auto named = [&](const char* name) {
        return std::any_of(tree.begin(), tree.end(),
                           [&](const SSeen& seen) { return seen.name == name; });
    };
    for (const char* name :
         {"vde_switch", "wirefilter", "murmurd", "pulseaudio", "parec", "Xvfb", "mumble"})
        EXPECT_TRUE(named(name)) << name << " is not in the tree:" << Names(tree);

    copy.Kill();

    std::vector<SSeen> left;
    const bool gone = WaitUntil(
        [&] {
            left.clear();
            for (const SSeen& seen : tree)
                if (Alive(seen)) left.push_back(seen);
            for (const uint64_t space : spaces)
                for (const pid_t pid : NetworkNamespace::ProcessesIn(space))
                    left.push_back({pid, "in the link's namespace"});
            return left.empty();
        },
        kGoneMs, 100);
    EXPECT_TRUE(gone) << "outlived the test process:" << Names(left);
}

}  // namespace
