#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "TempFolder.h"
#include "WaitUntil.h"
#include "platform/ProcessLauncher.h"

// An argument full of shell characters reaches the program as one argument
// and runs nothing: touch creates exactly one file with the whole text as name.
TEST(ProcessLauncher, PassesOneArgumentWithoutAShell) {
    TempFolder folder;
    const std::string name = folder.File("a b \"q\" ;touch injected; $(id)");
    pid_t pid = platform::LaunchWithOneArgument("/usr/bin/touch", name);
    ASSERT_GT(pid, 0);
    // The program is not waited for: it has run once its file is there (typically at once).
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(name); }, 10000));
    EXPECT_FALSE(std::filesystem::exists("injected"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}

TEST(ProcessLauncher, MissingProgramFails) {
    EXPECT_EQ(platform::LaunchWithOneArgument("/nonexistent/zelto.exe", "-tsclient000"), -1);
}

// Only the standard streams reach the program: a descriptor this process
// holds without close-on-exec (as libraries open them) is not inherited.
TEST(ProcessLauncher, ProgramInheritsNoFurtherDescriptors) {
    TempFolder folder;
    const std::string path = folder.File("held-open");
    const int held = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(held, 3);
    const pid_t pid = platform::LaunchWithOneArgument("/usr/bin/sleep", "5");
    ASSERT_GT(pid, 0);
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    // The launch returns once the program runs; the wait covers a slow exec all the same.
    ASSERT_TRUE(WaitUntil(
        [&] { return std::filesystem::read_symlink(proc + "/exe", error) == "/usr/bin/sleep"; },
        10000));
    EXPECT_NE(std::filesystem::read_symlink(proc + "/fd/" + std::to_string(held), error), path);
    kill(pid, SIGKILL);
    close(held);
}
