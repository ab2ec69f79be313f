#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "ChildProcess.h"
#include "TempFolder.h"
#include "WaitUntil.h"
#include "platform/CProfileFile.h"

using platform::CProfileFile;

namespace {

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace

TEST(ProfileFile, ReadsWithTheWindowsRules) {
    TempFolder folder;
    const std::string path = folder.File("config.ini");
    WriteText(path,
              "; comment\r\n[Other]\r\nkey=other\r\n[CONFIG]\r\n  ConfigURL =  http://a/b  \r\n"
              "quoted=\"  spaced  \"\r\nnumber= -42abc\r\nhex=0x1F\r\nempty=\r\nword=abc\r\n"
              "dup=first\r\ndup=second\r\n[config]\r\nlate=ignored\r\n");
    struct Case {
        const char* key;
        const char* expected;
    } cases[] = {
        {"configurl", "http://a/b"}, {"QUOTED", "  spaced  "}, {"dup", "first"}, {"empty", ""},
        {"missing", "dflt"},         {"late", "dflt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CProfileFile::GetString(path, "Config", c.key, "dflt"), c.expected) << c.key;
    }
    EXPECT_EQ(CProfileFile::GetString(path, "config", "ConfigURL", "", 5), "http");
    EXPECT_EQ(CProfileFile::GetInt(path, "config", "number", 7), -42);
    EXPECT_EQ(CProfileFile::GetInt(path, "config", "hex", 7), 31);
    EXPECT_EQ(CProfileFile::GetInt(path, "config", "word", 7), 0);
    EXPECT_EQ(CProfileFile::GetInt(path, "config", "empty", 7), 7);
    EXPECT_EQ(CProfileFile::GetInt(path, "config", "missing", 1), 1);
    EXPECT_EQ(CProfileFile::GetInt(folder.File("absent.ini"), "config", "x", 5), 5);
}

TEST(ProfileFile, WriteCreatesReplacesAndKeepsEverythingElse) {
    TempFolder folder;
    const std::string path = folder.File("last.ini");
    ASSERT_TRUE(CProfileFile::WriteString(path, "config", "-tsclient000", "0"));
    ASSERT_TRUE(CProfileFile::WriteString(path, "config", "-tsclient001", "0"));
    ASSERT_TRUE(CProfileFile::WriteString(path, "other", "k", "v"));
    ASSERT_TRUE(CProfileFile::WriteString(path, "CONFIG", "-TSCLIENT000", "1"));
    EXPECT_EQ(ReadText(path), "[config]\n-tsclient000=1\n-tsclient001=0\n[other]\nk=v\n");
    EXPECT_FALSE(CProfileFile::WriteString(path, "config", "bad", "two\nlines"));
}

// Writing values the file holds already leaves the file (its inode) alone,
// unless it is not yet a private file of its own.
TEST(ProfileFile, WriteThatChangesNothingLeavesTheFileAlone) {
    struct Case {
        mode_t mode;
        bool kept;
    } cases[] = {{0600, true}, {0644, false}};
    for (const Case& c : cases) {
        TempFolder folder;
        const std::string path = folder.File("last.ini");
        WriteText(path, "[config]\n-tsclient001_status=0\n-tsclient001_num=1\n");
        chmod(path.c_str(), c.mode);
        struct stat before {
        }, after{};
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        EXPECT_TRUE(CProfileFile::WriteStrings(
            path, "config", {{"-tsclient001_status", "0"}, {"-tsclient001_num", "1"}}));
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(before.st_ino == after.st_ino, c.kept) << c.mode;
        EXPECT_EQ(after.st_mode & 07777, c.kept ? c.mode : 0600u) << c.mode;
        EXPECT_TRUE(CProfileFile::WriteString(path, "config", "-tsclient001_num", "2"));
        EXPECT_EQ(ReadText(path), "[config]\n-tsclient001_status=0\n-tsclient001_num=2\n");
    }
}

TEST(ProfileFile, ReadOnlyFileIsNeverRewritten) {
    TempFolder folder;
    const std::string path = folder.File("ro.ini");
    WriteText(path, "[config]\nk=1\n");
    chmod(path.c_str(), 0444);
    EXPECT_FALSE(CProfileFile::WriteString(path, "config", "k", "2"));
    EXPECT_EQ(CProfileFile::GetInt(path, "config", "k", 9), 1);
}

// Several processes update different keys of one file at once; no update may
// be lost and every read must see a whole value.
TEST(ProfileFile, ConcurrentWritersFromSeveralProcessesLoseNothing) {
    TempFolder folder;
    const std::string path = folder.File("shared.ini");
    constexpr int kProcesses = 8, kRounds = 40;
    constexpr int kChildBoundMs = 60000;  // a writer that hangs fails the case, never holds it
    std::vector<ChildProcess> children(kProcesses);
    for (int p = 0; p < kProcesses; ++p) {
        ASSERT_TRUE(children[p].Fork([&, p] {
            bool ok = true;
            const std::string key = "-tsclient00" + std::to_string(p);
            for (int round = 0; round < kRounds; ++round) {
                // Writers in a tight loop can keep one of them from the lock
                // past its bound: that write is refused, not lost, and is
                // tried again as a relay's next cycle would, until half the
                // child's bound has passed.
                const bool written = WaitUntil(
                    [&] {
                        return CProfileFile::WriteString(path, "config", key + "_num",
                                                         std::to_string(round * 1000 + p));
                    },
                    kChildBoundMs / 2, 0);
                ok &= written;
                int seen = CProfileFile::GetInt(path, "config", key + "_num", -1);
                ok &= seen % 1000 == p;
            }
            return ok ? 0 : 1;
        }));
    }
    for (ChildProcess& child : children)
        EXPECT_EQ(child.WaitForExit(kChildBoundMs).value_or(-1), 0);
    for (int p = 0; p < kProcesses; ++p) {
        EXPECT_EQ(
            CProfileFile::GetInt(path, "config", "-tsclient00" + std::to_string(p) + "_num", -1),
            (kRounds - 1) * 1000 + p);
    }
}

// Symlinks planted beside the file (its lock, or the file itself) never make
// a write land elsewhere: a planted lock refuses the write, a planted file is
// replaced by the new file. New files are the user's alone.
TEST(ProfileFile, PlantedSymlinksAreNotFollowed) {
    struct Case {
        const char* planted;
        bool written;
    } cases[] = {{"shared.ini.lock", false}, {"shared.ini", true}};
    for (const Case& c : cases) {
        TempFolder folder;
        const std::string path = folder.File("shared.ini");
        const std::string target = folder.File("target");
        std::ofstream(target) << "keep";
        ASSERT_EQ(symlink(target.c_str(), folder.File(c.planted).c_str()), 0);
        EXPECT_EQ(CProfileFile::WriteString(path, "config", "k", "v"), c.written) << c.planted;
        std::ifstream in(target);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), "keep") << c.planted;
        if (!c.written) continue;
        struct stat info {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(CProfileFile::GetString(path, "config", "k", ""), "v");
    }
}
