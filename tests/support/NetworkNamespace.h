#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ChildProcess.h"

// A network namespace of no name, for tests that need a network of their own. It lives as long
// as a process is inside, and the first one is a holder (unshare --net running cat) that waits
// for its standard input, a pipe from this object, to end: with this object, or with the test
// process however that ends. Nothing outside the processes keeps it (no /run/netns mount), so a
// killed test leaves no namespace behind, nor the devices in it (a veth pair goes whole with
// either end). Used from one thread, which outlives the object (ChildProcess).
//
//   NetworkNamespace space;
//   if (!space.Start()) GTEST_SKIP() << "no network namespaces here";
//   run space.Inside({"ip", "link", "set", "lo", "up"})
class NetworkNamespace {
public:
    NetworkNamespace() = default;
    ~NetworkNamespace() { Stop(); }
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    // Makes the namespace; false when this machine forbids it. The holder's output is appended
    // to `outputPath` when one is given.
    bool Start(const std::string& outputPath = "");
    // Ends what runs inside (a test's leftovers too: SIGTERM, then SIGKILL), then the holder,
    // so that the namespace goes.
    void Stop();

    // /proc/<holder>/ns/net while the namespace runs: to open for setns(2), or for nsenter.
    const std::string& Handle() const { return m_strHandle; }
    // The namespace's inode number, which stays its name for ProcessesIn after it is gone.
    uint64_t Id() const { return m_nSpace; }
    // `ip link set DEV netns <HolderPid>` moves a device in.
    pid_t HolderPid() const { return m_Holder.Pid(); }
    // {"nsenter", "--net=<handle>", "--"}: put in front of a command line to run it inside.
    std::vector<std::string> ExecPrefix() const;
    std::vector<std::string> Inside(std::vector<std::string> command) const;

    // The inode number of the network namespace a file stands for (/proc/<pid>/ns/net), or 0.
    static uint64_t NamespaceOf(const std::string& handle);
    // The live processes in the network namespace of this inode number (a zombie has none).
    static std::vector<pid_t> ProcessesIn(uint64_t space);

private:
    ChildProcess m_Holder;
    std::string m_strHandle;
    uint64_t m_nSpace = 0;
};
