/*
 * Keeps a network namespace alive through a child process and knows it by the inode number of that
 * child's /proc entry. Start sets the handle and the number only once the child has moved into a
 * new namespace; Stop uses the number to find and signal what is inside before it ends the child.
 * The command prefix needs a successful Start, as the handle is empty until then.
 */
#include "NetworkNamespace.h"

#include <signal.h>
#include <sys/stat.h>

#include "ProcessTable.h"
#include "WaitUntil.h"

namespace {

// unshare makes the namespace and runs cat in its own place within milliseconds.
constexpr int kStartTimeoutMs = 5000;
constexpr int kTermGraceMs = 3000;
constexpr int kKillGraceMs = 2000;

// Signals what one scan finds, then scans again every 20 ms. A process forked in between got no
// signal but still counts, so the result is false if it outlives the grace time.
bool SignalAllIn(uint64_t space, int signalNumber, int graceMs) {
    for (pid_t pid : NetworkNamespace::ProcessesIn(space)) kill(pid, signalNumber);
    return WaitUntil([&] { return NetworkNamespace::ProcessesIn(space).empty(); }, graceMs, 20);
}

}  // namespace

bool NetworkNamespace::Start(const std::string& outputPath) {
    if (m_nSpace != 0) return true;
    if (!m_Holder.Start({.argv = {"unshare", "--net", "--", "cat"},
                         .outputPath = outputPath,
                         .appendOutput = true,
                         .pipeInput = true}))
        return false;
    const std::string handle = "/proc/" + std::to_string(m_Holder.Pid()) + "/ns/net";
    const uint64_t outside = NamespaceOf("/proc/self/ns/net");
    // Until unshare has done its work the child still shows this process's own namespace, so a
    // nonzero number alone proves nothing.
    const auto entered = [&] {
        const uint64_t space = NamespaceOf(handle);
        return space != 0 && space != outside;
    };
    WaitUntil([&] { return entered() || m_Holder.WaitForExit(0); }, kStartTimeoutMs);
    if (!entered()) {
        m_Holder.Kill();
        return false;
    }
    m_strHandle = handle;
    m_nSpace = NamespaceOf(handle);
    return true;
}

void NetworkNamespace::Stop() {
    if (m_nSpace != 0 && !SignalAllIn(m_nSpace, SIGTERM, kTermGraceMs))
        SignalAllIn(m_nSpace, SIGKILL, kKillGraceMs);
    m_Holder.Kill();
    m_nSpace = 0;
    m_strHandle.clear();
}

std::vector<std::string> NetworkNamespace::ExecPrefix() const {
    return {"nsenter", "--net=" + m_strHandle, "--"};
}

std::vector<std::string> NetworkNamespace::Inside(std::vector<std::string> command) const {
    const std::vector<std::string> prefix = ExecPrefix();
    command.insert(command.begin(), prefix.begin(), prefix.end());
    return command;
}

uint64_t NetworkNamespace::NamespaceOf(const std::string& handle) {
    struct stat info {};
    return stat(handle.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_ino) : 0;
}

std::vector<pid_t> NetworkNamespace::ProcessesIn(uint64_t space) {
    std::vector<pid_t> inside;
    // NamespaceOf also returns 0 for an entry it cannot read, so a search for 0 would list those
    // processes.
    if (space == 0) return inside;
    for (const SProcessEntry& entry : AllProcesses()) {
        if (entry.cState == 'Z') continue;
        if (NamespaceOf("/proc/" + std::to_string(entry.nPid) + "/ns/net") == space)
            inside.push_back(entry.nPid);
    }
    return inside;
}
