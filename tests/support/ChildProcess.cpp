/*
 * Starts one child process at a time, by spawn or by fork, and follows it until it is reaped. A
 * positive m_nPid means a child not yet reaped; WaitForExit and Kill reap it, store its exit code
 * and reset the pid, and only then can another start. Output reaches the test by two paths: a file
 * that is read afresh on each request, or a pipe whose unread rest waits in m_strPiped.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "WaitUntil.h"

extern char** environ;

namespace {

// Keeps the '=' in the name. Without one, npos + 1 wraps to 0 and the name is empty, so such an
// entry replaces no ordinary variable.
std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=') + 1); }

// An inherited entry is left out when the options name the same variable: HOME=/a inherited and
// HOME=/t given leave only HOME=/t.
std::vector<std::string> Environment(const ChildProcess::SOptions& options) {
    std::vector<std::string> merged;
    if (!options.cleanEnvironment) {
        for (char** entry = environ; *entry; ++entry) {
            const std::string name = NameOf(*entry);
            bool replaced = false;
            for (const auto& extra : options.env) replaced = replaced || NameOf(extra) == name;
            if (!replaced) merged.emplace_back(*entry);
        }
    }
    merged.insert(merged.end(), options.env.begin(), options.env.end());
    return merged;
}

// The pointers lead into `texts`, which must outlive them unchanged. The closing null is how exec
// finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Exit code 3 stays 3; an end by SIGKILL (9) becomes 137.
int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// The child is ended before the pipe closes, since writing to a pipe without a reader would raise
// SIGPIPE in it.
ChildProcess::~ChildProcess() {
    Stop();
    ClosePipe();
}

bool ChildProcess::Start(SOptions options) {
    if (Running() || options.argv.empty()) return false;
    m_Options = std::move(options);
    m_ExitCode.reset();
    ClosePipe();
    m_strPiped.clear();
    int pipeFds[2] = {-1, -1};
    if (m_Options.pipeOutput && pipe2(pipeFds, O_CLOEXEC) != 0) return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (m_Options.inputFromNull)
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The child carries out these actions in the order they are added. Standard output is
    // duplicated from the opened error output, so both share one file offset and do not overwrite
    // each other.
    if (!m_Options.outputPath.empty()) {
        const int mode = O_WRONLY | O_CREAT | (m_Options.appendOutput ? O_APPEND : O_TRUNC);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_Options.outputPath.c_str(),
                                         mode, 0644);
        if (!m_Options.pipeOutput)
            posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    }
    // The pipe's ends carry close-on-exec; dup2 gives the child a plain copy of one.
    if (m_Options.pipeOutput) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    // Added after the file is opened, so a relative outputPath counts from this process's folder,
    // while a relative program path with a '/' counts from the new one.
    if (!m_Options.workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, m_Options.workingFolder.c_str());

    std::vector<std::string> args = m_Options.argv;
    std::vector<std::string> environment = Environment(m_Options);
    std::vector<char*> argp = Pointers(args), envp = Pointers(environment);
    pid_t pid = -1;
    const int result = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the writing end, ReadPipe would never see the end of the output.
    if (pipeFds[1] >= 0) close(pipeFds[1]);
    m_nPipeFd = pipeFds[0];
    if (result != 0) {
        ClosePipe();
        return false;
    }
    m_nPid = pid;
    return true;
}

bool ChildProcess::Fork(const std::function<int()>& body) {
    if (Running()) return false;
    m_Options = {};
    m_ExitCode.reset();
    ClosePipe();
    // What this process buffered would be written twice otherwise.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    // _exit skips the exit handlers and static destructors copied from the test process. It also
    // skips flushing, so `body` must flush what it prints through stdio.
    if (pid == 0) _exit(body());
    m_nPid = pid;
    return true;
}

std::optional<int> ChildProcess::WaitForExit(int timeoutMs, int pollMs) {
    WaitUntil(
        [&] {
            if (m_nPid <= 0) return true;
            int status = 0;
            if (waitpid(m_nPid, &status, WNOHANG) != m_nPid) return false;
            m_nPid = -1;
            m_ExitCode = ExitCode(status);
            return true;
        },
        timeoutMs, pollMs);
    return m_ExitCode;
}

// The check on the pid matters: kill with -1 would signal every process this user may signal. An
// unreaped child keeps its pid, so the signal cannot reach a stranger.
bool ChildProcess::Signal(int signalNumber) const {
    return m_nPid > 0 && kill(m_nPid, signalNumber) == 0;
}

bool ChildProcess::Stop(int graceMs, int signalNumber) {
    if (m_nPid <= 0) return true;
    Signal(SIGCONT);
    Signal(signalNumber);
    if (WaitForExit(graceMs)) return true;
    Kill();
    return false;
}

void ChildProcess::Kill() {
    if (m_nPid <= 0) return;
    kill(m_nPid, SIGKILL);
    int status = 0;
    // Blocks until the kernel has ended the child, which cannot catch or ignore SIGKILL.
    if (waitpid(m_nPid, &status, 0) == m_nPid) m_ExitCode = ExitCode(status);
    m_nPid = -1;
}

std::string ChildProcess::Output() const {
    std::ifstream file(m_Options.outputPath, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Searches the whole file, so with appendOutput a text left by an earlier run already counts.
bool ChildProcess::WaitForOutput(const std::string& text, int timeoutMs) const {
    return WaitUntil([&] { return Output().find(text) != std::string::npos; }, timeoutMs);
}

std::string ChildProcess::ReadPipe(int timeoutMs, char until) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Text kept from an earlier call is searched first: after "a\nb\n" arrives in one read, the
    // second call returns "b\n" without touching the pipe.
    while (m_nPipeFd >= 0 && m_strPiped.find(until) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd readable{m_nPipeFd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the loop's head, where the time left is
        // worked out again.
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(m_nPipeFd, buffer, sizeof buffer);
        if (n <= 0) {
            ClosePipe();
            break;
        }
        m_strPiped.append(buffer, static_cast<size_t>(n));
    }
    const size_t end = m_strPiped.find(until);
    // Without `until`, the partial text is handed out and removed, so a line cut off by the
    // timeout arrives in two pieces.
    const size_t taken = end == std::string::npos ? m_strPiped.size() : end + 1;
    std::string text = m_strPiped.substr(0, taken);
    m_strPiped.erase(0, taken);
    return text;
}

void ChildProcess::ClosePipe() {
    if (m_nPipeFd >= 0) close(m_nPipeFd);
    // Forgetting the number makes a second call harmless; the system may have given it to another
    // file by then.
    m_nPipeFd = -1;
}
