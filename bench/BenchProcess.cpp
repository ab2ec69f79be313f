#include "BenchProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=') + 1); }

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extraEnv) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string name = NameOf(*entry);
        bool replaced = false;
        for (const auto& extra : extraEnv) replaced = replaced || NameOf(extra) == name;
        if (!replaced) merged.emplace_back(*entry);
    }
    merged.insert(merged.end(), extraEnv.begin(), extraEnv.end());
    return merged;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

BenchProcess::~BenchProcess() { Stop(5000); }

bool BenchProcess::Start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv, const std::string& outputPath) {
    m_outputPath = outputPath;
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = MergedEnvironment(extraEnv);
    std::vector<char*> argp = Pointers(args), envp = Pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawn(&m_pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return m_pid > 0;
}

void BenchProcess::RequestStop() const {
    if (m_pid > 0) kill(m_pid, SIGTERM);
}

bool BenchProcess::WaitStopped(int timeoutMs) {
    if (m_pid <= 0) return true;
    const double end = NowSeconds() + timeoutMs / 1000.0;
    while (waitpid(m_pid, nullptr, WNOHANG) != m_pid) {
        if (NowSeconds() > end) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            return false;
        }
        SleepSeconds(0.02);
    }
    m_pid = -1;
    return true;
}

bool BenchProcess::Stop(int timeoutMs) {
    RequestStop();
    return WaitStopped(timeoutMs);
}

bool BenchProcess::WaitForOutput(const std::string& text, int timeoutMs) const {
    const double end = NowSeconds() + timeoutMs / 1000.0;
    while (Output().find(text) == std::string::npos) {
        if (NowSeconds() > end) return false;
        SleepSeconds(0.05);
    }
    return true;
}

std::string BenchProcess::Output() const {
    std::ifstream file(m_outputPath, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

double BenchProcess::CpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks: count fields after its closing one.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    double ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14 || index == 15) ticks += std::stod(field);  // utime, stime
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long BenchProcess::PeakMemoryKb(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

namespace {
std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::vector<pid_t> AllPids() {
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    if (!proc) return pids;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid > 0) pids.push_back(pid);
    }
    closedir(proc);
    return pids;
}

pid_t ParentOf(pid_t pid) {
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    int parent = 0;
    if (close == std::string::npos ||
        std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) != 1)
        return -1;
    return parent;
}
}  // namespace

std::vector<pid_t> BenchProcess::Tree(pid_t pid, const std::vector<pid_t>& apart) {
    std::vector<pid_t> tree = {pid};
    const std::vector<pid_t> all = AllPids();
    for (size_t next = 0; next < tree.size(); ++next)
        for (pid_t candidate : all)
            if (ParentOf(candidate) == tree[next] &&
                std::find(apart.begin(), apart.end(), candidate) == apart.end())
                tree.push_back(candidate);
    return tree;
}

long BenchProcess::TreePssKb(pid_t pid, const std::vector<pid_t>& apart) {
    long total = 0;
    for (pid_t member : Tree(pid, apart)) {
        std::istringstream rollup(ReadText("/proc/" + std::to_string(member) + "/smaps_rollup"));
        for (std::string line; std::getline(rollup, line);)
            if (line.rfind("Pss:", 0) == 0) total += std::atol(line.c_str() + 4);
    }
    return total;
}

double BenchProcess::TreeCpuSeconds(pid_t pid, const std::vector<pid_t>& apart) {
    double total = 0;
    for (pid_t member : Tree(pid, apart)) total += std::max(0.0, CpuSeconds(member));
    return total;
}

std::vector<pid_t> BenchProcess::FindByCommandLine(const std::string& text) {
    std::vector<pid_t> found;
    for (pid_t pid : AllPids()) {
        std::string line = ReadText("/proc/" + std::to_string(pid) + "/cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(text) != std::string::npos) found.push_back(pid);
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
