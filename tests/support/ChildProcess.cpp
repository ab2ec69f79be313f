#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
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

// The keeper: one process per test process, forked at its first launch, that
// ends the process groups of everything the test started once the test
// process is gone, however it went (SIGKILL from ctest's timeout included).
// The test holds the only other end of a socket pair to it (close-on-exec,
// closed in forked copies), so the keeper's read sees the end exactly when the
// test process has ended. Each launch sends the new group's id as one packet;
// a group ended at teardown is sent negated. The keeper runs in a forked copy
// of a process with threads: it makes only async-signal-safe calls and keeps
// its groups in a fixed table.
constexpr int kMaxKeptGroups = 4096;

std::mutex g_KeeperMutex;   // guards the three below, in the test process
int g_nKeeperFd = -1;       // this process's end of the socket pair to its keeper
pid_t g_nKeeperPid = -1;    // the keeper, reaped when it has to be replaced
pid_t g_nKeeperOwner = -1;  // the process that forked the keeper; a forked copy has none

[[noreturn]] void RunKeeper(int socketFd) {
    // A group of its own: the terminal's Ctrl-C ends the test, not its keeper.
    setpgid(0, 0);
    // Out of the way of the standard descriptors, then as descriptor 3, and no copy of the
    // test's sockets and pipes stays open in here.
    const int kept = fcntl(socketFd, F_DUPFD, 10);
    const int null = open("/dev/null", O_RDWR);
    if (kept < 0 || null < 0) _exit(1);
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    dup2(kept, 3);
    close_range(4, ~0U, 0);
    pid_t groups[kMaxKeptGroups];
    int count = 0;
    for (;;) {
        pid_t group = 0;
        const ssize_t n = recv(3, &group, sizeof group, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (n != sizeof group || group == 0) continue;
        if (group < 0) {
            for (int slot = 0; slot < count; ++slot)
                if (groups[slot] == -group) groups[slot--] = groups[--count];
            continue;
        }
        if (count == kMaxKeptGroups) {
            // Full: forget the groups that have ended meanwhile.
            for (int slot = 0; slot < count; ++slot)
                if (kill(-groups[slot], 0) != 0 && errno == ESRCH) groups[slot--] = groups[--count];
        }
        if (count < kMaxKeptGroups) groups[count++] = group;
    }
    for (int slot = 0; slot < count; ++slot) kill(-groups[slot], SIGKILL);
    _exit(0);
}

// Forks this process's keeper; false when it could not.
bool StartKeeper() {
    int fds[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return false;
    const pid_t keeper = fork();
    if (keeper == 0) {
        close(fds[0]);
        RunKeeper(fds[1]);
    }
    close(fds[1]);
    if (keeper < 0) {
        close(fds[0]);
        return false;
    }
    g_nKeeperFd = fds[0];
    g_nKeeperPid = keeper;
    g_nKeeperOwner = getpid();
    return true;
}

// Hands `message` (a group to keep, or a negated one to forget) to this process's keeper,
// which is forked first when this process has none yet, or none any more: a keeper that
// was killed is replaced, and a write to it raises no SIGPIPE.
void TellKeeper(pid_t message) {
    std::lock_guard<std::mutex> lock(g_KeeperMutex);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (g_nKeeperOwner != getpid() && !StartKeeper()) return;
        ssize_t sent;
        do sent = send(g_nKeeperFd, &message, sizeof message, MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        if (sent == sizeof message) return;
        // Only a keeper that has gone is replaced.
        if (sent >= 0 || (errno != EPIPE && errno != ECONNRESET)) return;
        close(g_nKeeperFd);
        waitpid(g_nKeeperPid, nullptr, 0);
        g_nKeeperFd = -1;
        g_nKeeperOwner = -1;
    }
}

// argv[0] as posix_spawnp finds it: a name without '/' in this process's PATH.
std::string ProgramPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = getenv("PATH");
    std::istringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

// The first steps of every child, between fork and exec or its body: a process group of its
// own (so that teardown ends whatever it starts in turn), and SIGKILL when the thread that
// started it ends. A parent that died before the prctl took hold is seen in getppid(),
// which then names another process.
bool BindToParent(pid_t parent) {
    setpgid(0, 0);
    return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent;
}

// Reports errno on the close-on-exec pipe and ends the child that could not exec.
[[noreturn]] void FailChild(int reportFd) {
    const int error = errno;
    ssize_t ignored = write(reportFd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

}  // namespace

ChildProcess::~ChildProcess() {
    Stop();
    EndGroups();
    ClosePipe();
    CloseInput();
}

void ChildProcess::EndGroups() {
    // The leader may be gone already: its group lives on as long as a member does, and the
    // kernel does not hand out its id again before then.
    for (const pid_t group : m_Groups) {
        killpg(group, SIGKILL);
        TellKeeper(-group);
    }
    m_Groups.clear();
}

void ChildProcess::Adopt(pid_t pid) {
    // Also here, so that the group exists before the parent signals it.
    setpgid(pid, pid);
    m_nPid = pid;
    m_Groups.push_back(pid);
    TellKeeper(pid);
}

bool ChildProcess::Start(SOptions options) {
    if (Running() || options.argv.empty()) return false;
    m_Options = std::move(options);
    m_ExitCode.reset();
    ClosePipe();
    CloseInput();
    m_strPiped.clear();
    const std::string program = ProgramPath(m_Options.argv[0]);
    if (program.empty()) return false;
    // Everything the child needs is made here: between fork and exec it may only make
    // async-signal-safe calls.
    std::vector<std::string> args = m_Options.argv;
    std::vector<std::string> environment = Environment(m_Options);
    std::vector<char*> argp = Pointers(args), envp = Pointers(environment);
    const int outputMode = O_WRONLY | O_CREAT | (m_Options.appendOutput ? O_APPEND : O_TRUNC);
    int pipeFds[2] = {-1, -1}, inputFds[2] = {-1, -1}, reportFds[2] = {-1, -1};
    const auto closeAll = [&] {
        for (int* pair : {pipeFds, inputFds, reportFds})
            for (int end = 0; end < 2; ++end)
                if (pair[end] >= 0) close(pair[end]);
    };
    if ((m_Options.pipeOutput && pipe2(pipeFds, O_CLOEXEC) != 0) ||
        (m_Options.pipeInput && pipe2(inputFds, O_CLOEXEC) != 0) ||
        pipe2(reportFds, O_CLOEXEC) != 0) {
        closeAll();
        return false;
    }
    const pid_t parent = getpid();
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!BindToParent(parent)) _exit(127);
        // The pipe's ends carry close-on-exec; dup2 gives the child a plain copy of one.
        if (m_Options.pipeInput) {
            if (dup2(inputFds[0], STDIN_FILENO) < 0) FailChild(reportFds[1]);
        } else if (m_Options.inputFromNull) {
            const int input = open("/dev/null", O_RDONLY);
            if (input < 0 || dup2(input, STDIN_FILENO) < 0) FailChild(reportFds[1]);
            if (input != STDIN_FILENO) close(input);
        }
        if (!m_Options.outputPath.empty()) {
            const int output = open(m_Options.outputPath.c_str(), outputMode, 0644);
            if (output < 0 || dup2(output, STDERR_FILENO) < 0) FailChild(reportFds[1]);
            if (output != STDERR_FILENO) close(output);
            if (!m_Options.pipeOutput && dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
                FailChild(reportFds[1]);
        }
        if (m_Options.pipeOutput && dup2(pipeFds[1], STDOUT_FILENO) < 0) FailChild(reportFds[1]);
        if (!m_Options.workingFolder.empty() && chdir(m_Options.workingFolder.c_str()) != 0)
            FailChild(reportFds[1]);
        execve(program.c_str(), argp.data(), envp.data());
        FailChild(reportFds[1]);
    }
    close(reportFds[1]);
    if (pipeFds[1] >= 0) close(pipeFds[1]);
    if (inputFds[0] >= 0) close(inputFds[0]);
    m_nPipeFd = pipeFds[0];
    m_nInputFd = inputFds[1];
    if (pid < 0) {
        close(reportFds[0]);
        ClosePipe();
        CloseInput();
        return false;
    }
    Adopt(pid);
    // The report pipe closes at the exec; an errno on it means the program never ran.
    int error = 0;
    ssize_t reported;
    do reported = read(reportFds[0], &error, sizeof error);
    while (reported < 0 && errno == EINTR);
    close(reportFds[0]);
    if (reported > 0) {
        WaitForExit(5000);
        Kill();
        ClosePipe();
        CloseInput();
        return false;
    }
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
    const pid_t parent = getpid();
    pid_t pid = -1;
    {
        // Held across the fork, so that the copy's lock is free and its keeper state whole.
        std::lock_guard<std::mutex> lock(g_KeeperMutex);
        pid = fork();
        if (pid == 0) {
            // The parent's keeper must see its socket end with the parent alone; the copy forks
            // a keeper of its own for what it starts.
            if (g_nKeeperFd >= 0) close(g_nKeeperFd);
            g_nKeeperFd = -1;
            g_nKeeperPid = -1;
            g_nKeeperOwner = -1;
        }
    }
    if (pid < 0) return false;
    if (pid == 0) _exit(BindToParent(parent) ? body() : 127);
    Adopt(pid);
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

void ChildProcess::CloseInput() {
    if (m_nInputFd >= 0) close(m_nInputFd);
    m_nInputFd = -1;
}
