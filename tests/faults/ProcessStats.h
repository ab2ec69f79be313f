#pragma once
#include <sys/types.h>

#include <optional>

// What /proc tells about one running process: resident memory, threads and
// open file descriptors. A zombie or a vanished process gives nothing.
struct ProcessStats {
    long rssKb = 0;
    int threads = 0;
    int fds = 0;

    static std::optional<ProcessStats> Read(pid_t pid);
    static bool Alive(pid_t pid) { return Read(pid).has_value(); }
};
