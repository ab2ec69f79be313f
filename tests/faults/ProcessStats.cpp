#include "ProcessStats.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The state letter and the parent from /proc/<pid>/stat; the command name in
// brackets may itself hold blanks and brackets, so the fields after the last ')'.
bool ReadStat(pid_t pid, char& state, pid_t& parent) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return false;
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(text.substr(close + 1));
    return static_cast<bool>(fields >> state >> parent);
}

}  // namespace

std::optional<ProcessStats> ProcessStats::Read(pid_t pid) {
    char state = 0;
    pid_t parent = 0;
    if (pid <= 0 || !ReadStat(pid, state, parent) || state == 'Z' || state == 'X')
        return std::nullopt;
    ProcessStats stats;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) stats.rssKb = std::stol(line.substr(6));
        if (line.rfind("Threads:", 0) == 0) stats.threads = std::stoi(line.substr(8));
    }
    std::error_code error;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error)) {
        ++stats.fds;
    }
    if (error || stats.threads == 0) return std::nullopt;
    return stats;
}

std::vector<pid_t> ProcessStats::ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        char state = 0;
        pid_t itsParent = 0;
        if (ReadStat(pid, state, itsParent) && itsParent == parent && state != 'Z') {
            children.push_back(pid);
        }
    }
    return children;
}
