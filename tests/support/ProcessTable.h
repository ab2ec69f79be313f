#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// What /proc/<pid>/stat says of a process, for tests and benchmarks that look
// at the processes a program started.
struct SProcessEntry {
    pid_t nPid = 0;
    pid_t nParent = 0;
    char cState = 0;      // 'R', 'S', ... 'Z' for a zombie
    std::string strName;  // the command name, at most 15 characters
};

// Nothing when the process is gone.
std::optional<SProcessEntry> ReadProcessEntry(pid_t pid);
// The text of /proc/<pid>/<name> ("stat", "cmdline", ...); empty when the process is gone, also
// when it ends while the file is read.
std::string ReadProcessFile(pid_t pid, const char* name);
// Every process of the machine, read once.
std::vector<SProcessEntry> AllProcesses();
// The processes below `pid` at any depth, parents before their children,
// leaving out those in `apart` and everything below them. One reading of /proc.
std::vector<SProcessEntry> Descendants(pid_t pid, const std::vector<pid_t>& apart = {});
