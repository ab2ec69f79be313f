#pragma once
#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// One program a test or benchmark starts: its arguments, its environment, its
// working folder and where its standard output and error go. Ended (SIGTERM,
// then SIGKILL after 5 s) with the object. Used from one thread, which must
// outlive the process: the child gets SIGKILL when that thread ends.
//
// Nothing it starts outlives the test. Each child leads a process group of its
// own, which the object's end kills with everything still in it (what the
// program started in turn). Stop() and Kill() end the child alone, so that a
// test can watch what its children do next. Should the test process itself
// die, even by SIGKILL, the child gets SIGKILL from the kernel
// (PR_SET_PDEATHSIG), and the test's keeper process kills the groups of all
// its children, also of those that lost the death signal by changing their
// user (murmurd started as root). HACKING.md tells the whole design.
//
//   ChildProcess tool;
//   ASSERT_TRUE(tool.Start({.argv = {"pactl", "info"}, .outputPath = folder + "/out.txt"}));
//   auto code = tool.WaitForExit(10000);   // empty: still running after 10 s
class ChildProcess {
public:
    struct SOptions {
        // argv[0] without a '/' is looked up in PATH.
        std::vector<std::string> argv;
        // "NAME=value" entries that replace those of the same name in this process's
        // environment or are added to it; with cleanEnvironment they are all it gets.
        std::vector<std::string> env{};
        bool cleanEnvironment = false;
        std::string workingFolder{};  // empty: this process's
        // Standard output and error both go to this file (truncated, or appended to);
        // empty: to this process's own.
        std::string outputPath{};
        bool appendOutput = false;
        // Standard output goes to a pipe this object reads (ReadPipe) instead; the
        // error output still goes to outputPath.
        bool pipeOutput = false;
        bool inputFromNull = true;  // standard input: /dev/null, else this process's
        // Standard input is a pipe of which only this object holds the other end, and never
        // writes to it: the child reads its end once the object is gone or the test process
        // died, however it died. For programs that run until their input ends (vde_switch and
        // wirefilter in the foreground, cat). Takes the place of inputFromNull.
        bool pipeInput = false;
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False when the program could not be started (for instance not found).
    bool Start(SOptions options);
    // Runs `body` in a forked copy of this process, which ends with the code it
    // returns; for tests of what several processes do to one file or lock. The
    // copy holds only the calling thread.
    bool Fork(const std::function<int()>& body);
    pid_t Pid() const { return m_nPid; }
    // Started and not yet seen ending.
    bool Running() const { return m_nPid > 0; }

    // Waits at most `timeoutMs` for the end and reaps the process; the exit code,
    // 128 + the signal's number when a signal ended it, or nothing while it still
    // runs. Also answers once more after the end.
    std::optional<int> WaitForExit(int timeoutMs, int pollMs = 20);
    bool Signal(int signalNumber) const;
    // Sends `signalNumber`, waits at most `graceMs`, then kills; true when it ended
    // in time by itself. A stopped process is continued first, so that it sees the signal.
    bool Stop(int graceMs = 5000, int signalNumber = SIGTERM);
    // SIGKILL at once, as a crash would end it; returns once it is reaped.
    void Kill();

    // The output file's text so far.
    std::string Output() const;
    const std::string& OutputPath() const { return m_Options.outputPath; }
    // Polls the output file until it holds `text`; false after `timeoutMs`.
    bool WaitForOutput(const std::string& text, int timeoutMs) const;
    // What the pipe (pipeOutput) held within `timeoutMs`, up to and with the first
    // `until` character when one came; the rest stays for the next call.
    std::string ReadPipe(int timeoutMs, char until = '\n');

private:
    void ClosePipe();
    void CloseInput();
    // Puts the new child in its group and keeps the group for the end.
    void Adopt(pid_t pid);
    // Kills what is left of every group this object started.
    void EndGroups();

    SOptions m_Options;
    pid_t m_nPid = -1;
    std::vector<pid_t> m_Groups;  // one per start, each led by the child it started
    std::optional<int> m_ExitCode;
    int m_nPipeFd = -1;
    int m_nInputFd = -1;  // the write end of the input pipe (pipeInput)
    std::string m_strPiped;
};
