/*
 * Runs one benchmark child by way of ChildProcess and measures processes from the text files in
 * /proc. The tree totals list the descendants afresh at each call and add up one reading per
 * member. CPU figures are running totals since a process started, so the load over a stretch is
 * the difference of two readings, divided by the difference of two NowSeconds values.
 */
#include "BenchProcess.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "ProcessTable.h"

bool BenchProcess::Start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv, const std::string& outputPath) {
    return ChildProcess::Start({.argv = argv, .env = extraEnv, .outputPath = outputPath});
}

// Sends no SIGTERM itself, so RequestStop comes first. A process that has already ended counts as
// stopped by itself.
bool BenchProcess::WaitStopped(int timeoutMs) {
    if (!Running() || WaitForExit(timeoutMs)) return true;
    Kill();
    return false;
}

double BenchProcess::CpuSeconds(pid_t pid) {
    const std::string stat = ReadProcessFile(pid, "stat");
    // The command name in parentheses may hold blanks: count fields after its closing one.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    double ticks = 0;
    // Counting starts at 3 because the process id and the command name, fields 1 and 2, are
    // already behind. With 100 ticks a second, 250 user and 50 system ticks give 3 seconds.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14 || index == 15) ticks += std::stod(field);  // utime, stime
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long BenchProcess::PeakMemoryKb(pid_t pid) {
    std::istringstream file(ReadProcessFile(pid, "status"));
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

std::vector<pid_t> BenchProcess::Tree(pid_t pid, const std::vector<pid_t>& apart) {
    std::vector<pid_t> tree = {pid};
    for (const SProcessEntry& entry : Descendants(pid, apart)) tree.push_back(entry.nPid);
    return tree;
}

// A member whose file yields no Pss line adds nothing, so a total of 0 can also mean that nothing
// could be read.
long BenchProcess::TreePssKb(pid_t pid, const std::vector<pid_t>& apart) {
    long total = 0;
    for (pid_t member : Tree(pid, apart)) {
        std::istringstream rollup(ReadProcessFile(member, "smaps_rollup"));
        for (std::string line; std::getline(rollup, line);)
            if (line.rfind("Pss:", 0) == 0) total += std::atol(line.c_str() + 4);
    }
    return total;
}

double BenchProcess::TreeCpuSeconds(pid_t pid, const std::vector<pid_t>& apart) {
    double total = 0;
    // The clamp keeps the -1 of a member that has just gone out of the sum. The time such a member
    // had used is lost as well, so a later total can be smaller than an earlier one.
    for (pid_t member : Tree(pid, apart)) total += std::max(0.0, CpuSeconds(member));
    return total;
}

std::vector<pid_t> BenchProcess::FindByCommandLine(const std::string& text) {
    std::vector<pid_t> found;
    for (const SProcessEntry& entry : AllProcesses()) {
        std::string line = ReadProcessFile(entry.nPid, "cmdline");
        // The kernel separates the arguments with zero bytes. As blanks they let `text` span
        // several arguments.
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(text) != std::string::npos) found.push_back(entry.nPid);
    }
    return found;
}

double BenchProcess::NowSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

void BenchProcess::SleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}
