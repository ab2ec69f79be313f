#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>

#include "ChildProcess.h"
#include "TestExeFolder.h"
#include "platform/CProfileFile.h"
#include "platform/ExeFolder.h"
#include "voice/CRelayControlFile.h"

using namespace voice;

// Ten processes write their report keys into one relay control file and read
// everybody's, as a talking client and nine relays do. Every read must see a
// whole value and no write may be lost. ZELTO_RELAY_STRESS_SECONDS sets the
// duration (default 5 s; run it with 60 for a long soak).
namespace {

constexpr int kProcesses = 10;

int StressSeconds() {
    const char* text = std::getenv("ZELTO_RELAY_STRESS_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? std::min(seconds, 600) : 5;
}

std::string Value(long counter) { return std::to_string(counter) + "x" + std::to_string(counter); }

bool IsWholeValue(const std::string& value) {
    static const std::regex whole("^([0-9]+)x\\1$");
    return value == "<missing>" || std::regex_match(value, whole);
}

// One writer; runs only when the parent starts this binary with the variables set.
TEST(RelayFileStressTest, Child) {
    const char* slotText = std::getenv("ZELTO_STRESS_SLOT");
    const char* folder = std::getenv("ZELTO_STRESS_DIR");
    if (!slotText || !folder) GTEST_SKIP() << "started by RelayFileStressTest.TenProcesses";
    platform::OverrideExeFolderForTesting(folder);
    const int slot = std::atoi(slotText);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(StressSeconds());
    long counter = 0;
    int tornReads = 0;
    long skippedWrites = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        ++counter;
        // A write that did not get the lock in time is not done: the next
        // round writes the same value again, as a relay's next cycle would.
        if (!CRelayControlFile::WriteKey(CRelayControlFile::NumKey(slot), Value(counter))) {
            --counter;
            ++skippedWrites;
            continue;
        }
        CRelayControlFile::WriteKey(CRelayControlFile::StatusKey(slot),
                                    std::to_string(counter % 2));
        for (int other = 0; other < kProcesses; ++other) {
            const std::string value = platform::CProfileFile::GetString(
                CRelayControlFile::Path(), "config", CRelayControlFile::NumKey(other), "<missing>");
            if (!IsWholeValue(value)) ++tornReads;
        }
        const std::string own = platform::CProfileFile::GetString(
            CRelayControlFile::Path(), "config", CRelayControlFile::NumKey(slot), "<missing>");
        if (own != Value(counter)) ++tornReads;  // a lost update of this writer
    }
    EXPECT_EQ(tornReads, 0);
    std::ofstream(std::string(folder) + "done." + slotText) << counter << " " << skippedWrites;
}

// This test executable again, running only the writer case above in `slot`.
bool StartChild(ChildProcess& child, int slot, const std::string& folder) {
    return child.Start(
        {.argv = {platform::GetExePath(), "--gtest_filter=RelayFileStressTest.Child"},
         .env = {"ZELTO_STRESS_SLOT=" + std::to_string(slot), "ZELTO_STRESS_DIR=" + folder},
         .inputFromNull = false});
}

TEST(RelayFileStressTest, TenProcessesNeverSeeATornOrLostValue) {
    TestExeFolder folder;
    std::vector<ChildProcess> children(kProcesses);
    for (int slot = 0; slot < kProcesses; ++slot)
        ASSERT_TRUE(StartChild(children[slot], slot, folder.Path()));
    // The writers run StressSeconds(); the bound leaves them a minute beyond it.
    const int boundMs = (StressSeconds() + 60) * 1000;
    for (ChildProcess& child : children) {
        const std::optional<int> code = child.WaitForExit(boundMs, 50);
        ASSERT_TRUE(code) << "a writer did not end";
        EXPECT_EQ(*code, 0) << "a writer saw a torn or lost value";
    }

    std::ifstream file(folder.RelayControlFile());
    int lines = 0;
    for (std::string line; std::getline(file, line); ++lines) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EXPECT_TRUE(line == "[config]" ||
                    std::regex_match(line, std::regex("^-tsclient00[0-9]_(num|status)=[0-9x]+$")))
            << line;
    }
    EXPECT_EQ(lines, 1 + 2 * kProcesses);
    for (int slot = 0; slot < kProcesses; ++slot) {
        long last = 0, skipped = 0;
        std::ifstream(folder.Path() + "done." + std::to_string(slot)) >> last >> skipped;
        EXPECT_GT(last, 0);
        std::printf(
            "writer %d: %ld rounds of 2 writes and 11 reads, %ld writes skipped on a busy lock\n",
            slot, last, skipped);
        EXPECT_EQ(platform::CProfileFile::GetString(folder.RelayControlFile(), "config",
                                                    CRelayControlFile::NumKey(slot), ""),
                  Value(last));
    }
}

}  // namespace
