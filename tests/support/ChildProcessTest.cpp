#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ProcessTable.h"
#include "TempFolder.h"
#include "WaitUntil.h"

// What a test starts ends with it: at its teardown, and when ctest's timeout
// kills the test process (SIGKILL, which nothing can catch), played here by a
// forked copy of the test that starts the tree and is then killed.

namespace {

constexpr int kWaitMs = 20000;

struct STreeCase {
    const char* name;
    // Put in front of the shell, as murmurd's argv runs under a user change.
    std::vector<std::string> prefix;
    // What the shell runs; MARK, replaced by a text of the case's own, names the tree's
    // processes on their command lines, and $PIDS is the file that gets the pid of each.
    const char* script;
    size_t pids;
    bool needsRoot;
    // The copy's keeper is killed together with the copy: the kernel's death signal alone
    // must end the child the copy started.
    bool killKeeperToo;
};

const STreeCase kTrees[] = {
    {"ShellWithSleepingGrandchild",
     {},
     "echo $$ > $PIDS; sleep MARK & echo $! >> $PIDS; wait",
     2,
     false,
     false},
    // murmurd as root drops to its own user, and the kernel clears the death signal then.
    {"ChildThatChangesUser",
     {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
     "echo $$ > $PIDS; sleep MARK & echo $! >> $PIDS; wait",
     2,
     true,
     false},
    {"ChildWithoutItsKeeper", {}, "echo $$ > $PIDS; exec sleep MARK", 1, false, true},
};

void PrintTo(const STreeCase& tree, std::ostream* out) { *out << tree.name; }

class ChildProcessTreeTest : public testing::TestWithParam<STreeCase> {
protected:
    void SetUp() override {
        if (GetParam().needsRoot && geteuid() != 0) GTEST_SKIP() << "changing users needs root";
        ASSERT_FALSE(m_Folder.Path().empty());
        // The shell may run as another user.
        chmod(m_Folder.Path().c_str(), 0777);
        static int serial = 0;
        // A sleep of many hours that no other process on the machine runs.
        m_strMark = "86" + std::to_string(getpid()) + "." + std::to_string(++serial);
    }

    void TearDown() override {
        // Whatever a failed case left is ended here, so that the next case starts clean.
        for (const pid_t pid : TreePids())
            if (Alive(pid)) kill(pid, SIGKILL);
    }

    ChildProcess::SOptions TreeOptions() const {
        std::string script = GetParam().script;
        script.replace(script.find("MARK"), 4, m_strMark);
        std::vector<std::string> argv = GetParam().prefix;
        argv.insert(argv.end(), {"sh", "-c", script});
        return {.argv = argv, .env = {"PIDS=" + m_Folder.File("pids")}};
    }

    // The pids the tree wrote so far.
    std::vector<pid_t> TreePids() const {
        std::ifstream file(m_Folder.File("pids"));
        std::vector<pid_t> pids;
        for (pid_t pid = 0; file >> pid;) pids.push_back(pid);
        return pids;
    }

    // Every pid written in whole, and each process running under the mark: a pid read while
    // the shell still writes it, or a process in the middle of its exec, is not up yet.
    bool WaitForTree() const {
        return WaitUntil(
            [&] {
                const std::vector<pid_t> pids = TreePids();
                return pids.size() == GetParam().pids &&
                       std::all_of(pids.begin(), pids.end(), [&](pid_t pid) { return Alive(pid); });
            },
            kWaitMs);
    }

    // Running under its own command line: a zombie holds no port and no CPU, and a pid
    // used again belongs to another process.
    bool Alive(pid_t pid) const {
        const std::optional<SProcessEntry> entry = ReadProcessEntry(pid);
        if (!entry || entry->cState == 'Z') return false;
        std::string line = ReadProcessFile(pid, "cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        return line.find(m_strMark) != std::string::npos;
    }

    bool WaitUntilTreeGone() const {
        return WaitUntil(
            [&] {
                const std::vector<pid_t> pids = TreePids();
                return std::none_of(pids.begin(), pids.end(),
                                    [&](pid_t pid) { return Alive(pid); });
            },
            kWaitMs);
    }

    TempFolder m_Folder{"zelto-child-tree-"};
    std::string m_strMark;
};

TEST_P(ChildProcessTreeTest, KilledTestProcessLeavesNoneOfItsTree) {
    ChildProcess copy;
    const ChildProcess::SOptions options = TreeOptions();
    ASSERT_TRUE(copy.Fork([&] {
        ChildProcess tree;
        if (!tree.Start(options)) return 1;
        // Stays until the test kills it; the bound only ends a copy the test lost.
        WaitUntil([] { return false; }, 2 * kWaitMs, 100);
        return 0;
    }));
    ASSERT_TRUE(WaitForTree()) << "the copy's tree did not start";
    const std::vector<pid_t> pids = TreePids();
    for (const pid_t pid : pids) ASSERT_TRUE(Alive(pid)) << pid;
    if (GetParam().killKeeperToo) {
        for (const SProcessEntry& entry : Descendants(copy.Pid()))
            if (entry.nParent == copy.Pid() && entry.nPid != pids.front())
                kill(entry.nPid, SIGKILL);
    }

    copy.Kill();

    EXPECT_TRUE(WaitUntilTreeGone()) << "a process of the tree outlived the test process";
}

TEST_P(ChildProcessTreeTest, TeardownLeavesNoneOfTheTree) {
    {
        ChildProcess tree;
        ASSERT_TRUE(tree.Start(TreeOptions()));
        ASSERT_TRUE(WaitForTree()) << "the tree did not start";
    }
    EXPECT_TRUE(WaitUntilTreeGone()) << "a process of the tree outlived its launcher";
}

INSTANTIATE_TEST_SUITE_P(Trees, ChildProcessTreeTest, testing::ValuesIn(kTrees),
                         [](const testing::TestParamInfo<STreeCase>& info) {
                             return std::string(info.param.name);
                         });

// A program that cannot run is refused by Start itself, not by an exit code later.
TEST(ChildProcessTest, MissingProgramIsNotStarted) {
    ChildProcess missing;
    EXPECT_FALSE(missing.Start({.argv = {"zelto-no-such-program"}}));
    EXPECT_FALSE(missing.Start({.argv = {"/nonexistent/zelto-program"}}));
    EXPECT_FALSE(missing.Running());
}

}  // namespace
