#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "ChildProcess.h"

// One process a benchmark starts (the test launcher, with its standard output
// and error in a file), and the /proc readings the benchmarks report for it or
// for any other process. Ended (SIGTERM, then SIGKILL) with the object.
class BenchProcess : public ChildProcess {
public:
    using ChildProcess::Start;
    // extraEnv: "NAME=value" entries added to (or replacing those of) this process's environment.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
               const std::string& outputPath);
    // SIGTERM only, so that many processes can be asked at once and then awaited.
    void RequestStop() const { Signal(SIGTERM); }
    // Waits for the end; SIGKILL when it does not come in time. True when it ended by itself.
    bool WaitStopped(int timeoutMs);

    // User plus system CPU seconds of a running process (all its threads); negative when gone.
    static double CpuSeconds(pid_t pid);
    // Peak resident memory (VmHWM) in KiB; negative when gone.
    static long PeakMemoryKb(pid_t pid);
    // The process and all its descendants, but for those in `apart` and theirs.
    static std::vector<pid_t> Tree(pid_t pid, const std::vector<pid_t>& apart = {});
    // Proportional set size (shared pages split among their users) of a process tree, in KiB.
    static long TreePssKb(pid_t pid, const std::vector<pid_t>& apart = {});
    static double TreeCpuSeconds(pid_t pid, const std::vector<pid_t>& apart = {});
    // Processes whose command line contains `text`.
    static std::vector<pid_t> FindByCommandLine(const std::string& text);
    static double NowSeconds();  // CLOCK_MONOTONIC, the clock of the voice library's block times
    static void SleepSeconds(double seconds);
};
