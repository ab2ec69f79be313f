#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "NetworkNamespace.h"
#include "TempFolder.h"

// A lossy network link between two network namespaces of its own, for tests and benchmarks that
// need delay, jitter and loss (this kernel has no netem). Needs root and Debian's vde2 and
// nftables:
//
//   server namespace: tap zelto0 10.201.N.1/24 -- vde_switch --+
//                                                             wirefilter (delay, jitter, loss)
//   client namespace: tap zelto0 10.201.N.2/24 -- vde_switch --+
//
// Every frame between the namespaces crosses the one wirefilter, which applies the same
// conditions in each direction. Its delay "D+J" is uniform in [D-J, D+J] (wirefilter's default
// distribution) and first in, first out: a frame never overtakes one sent before it in either
// direction, so under jitter a frame queued behind a slower one waits for it, and the delays
// lean towards the top of the range when frames come faster than the jitter. The switches and
// the filter run in the foreground inside the namespaces, the filter in the client one.
//
// Everything is this object's own and ends with the test process, also when it is killed: the
// namespaces have no names, each lives as long as a process is inside, and every process in
// them (a holder, the switches, the filter) is a ChildProcess that also ends by itself once its
// standard input, a pipe from this object, ends. Stop (also the destructor) ends those, kills
// what a test left running inside, so that the namespaces and their taps go, and removes the
// sockets' folder; Start first removes the folders of runs whose process died. Used from one
// thread, which outlives the object (ChildProcess).
//
//   LossyLink link;
//   ASSERT_TRUE(link.Start()) << link.Output();
//   link.SetConditions(20, 10, 2);   // 20 +- 10 ms and 2 % loss, each way
//   start a server with link.ExecPrefix(LossyLink::ESide::Server) in front of its command line
class LossyLink {
public:
    enum class ESide { Server, Client };
    // The tap in each namespace, the one device there besides loopback.
    static constexpr const char kDevice[] = "zelto0";

    // Packets that left a namespace towards the other one, counted at its tap as they go onto
    // the wire (after BlockUdp's drop, before the wire's loss): UDP datagrams, and TCP segments
    // that carry payload (bare acknowledgements are left out). Counted since Start.
    struct SCounts {
        uint64_t udpToServer = 0;
        uint64_t tcpToServer = 0;
        uint64_t udpToClient = 0;
        uint64_t tcpToClient = 0;
    };

    LossyLink();
    ~LossyLink();
    LossyLink(const LossyLink&) = delete;
    LossyLink& operator=(const LossyLink&) = delete;

    // Makes the namespaces, switches, taps, addresses, counters and the filter (clean: no delay,
    // no loss) and checks that a ping crosses; false, with everything torn down, when a step
    // failed (Output() says which).
    bool Start();
    void Stop();

    // Delay and jitter in milliseconds and loss in percent, the same in each direction; changed
    // at once through the filter's management socket, the connections stay up. With
    // `lossBurst` above 1 the losses come in bursts of that many packets on average
    // (wirefilter's "lostburst", a Gilbert model); 0 or 1: each packet on its own.
    bool SetConditions(int delayMs, int jitterMs, double lossPercent, int lossBurst = 0);
    // Drops every UDP datagram between the client namespace and the server address (in the
    // client namespace; TCP passes). A datagram the client sends is dropped at its tap, so the
    // sender sees no error, as behind a firewall.
    bool BlockUdp(bool blocked);
    // Drops every datagram (protocol "udp") or segment ("tcp") between the client namespace and
    // the server address, both ways and silently, as a dead radio link does: at the client's
    // tap on the way out, on the way in before any socket sees it. False drops it no more.
    bool Drop(const std::string& protocol, bool dropped);
    // Replaces the client namespace's address by another of the same subnet (host part `host`,
    // 3 to 254), as when Wi-Fi gives way to a cable: connections made from the old one hear
    // nothing any more. ClientAddress() is the new one from then on.
    bool ReplaceClientAddress(int host);
    std::optional<SCounts> Counts() const;

    // The file that stands for the side's namespace while the link runs (/proc/<pid>/ns/net of
    // its holder), to open for setns(2).
    const std::string& Namespace(ESide side) const;
    // The namespace's inode number, which stays its name for ProcessesIn after it is gone.
    uint64_t NamespaceId(ESide side) const;
    // {"nsenter", "--net=<namespace>", "--"}: put in front of a command line to run it there.
    std::vector<std::string> ExecPrefix(ESide side) const;
    std::string ServerAddress() const;
    std::string ClientAddress() const;
    // What the link's commands printed, for failure messages.
    std::string Output() const;

    // Removes the folders of this class whose creating process no longer runs.
    static void RemoveStale();

private:
    bool Run(const std::vector<std::string>& argv) const;
    bool RunIn(ESide side, const std::vector<std::string>& argv) const;
    std::optional<std::string> Capture(const std::vector<std::string>& argv) const;
    bool StartSwitch(ESide side);
    bool SetUpAddresses(ESide side);
    bool StartFilter();
    bool SetUpCounters(ESide side);
    bool PingCrosses() const;
    bool FilterCommand(const std::string& command) const;
    std::string Address(ESide side) const;
    std::string SwitchFolder(ESide side) const;
    bool Fail(const std::string& step);

    int m_nIndex;
    int m_nClientHost = 2;
    TempFolder m_Folder;  // declared before the processes: they end before it goes
    // Per side, the server's first: the namespace and the switch.
    NetworkNamespace m_Spaces[2];
    ChildProcess m_Switches[2];
    ChildProcess m_Filter;
    std::string m_strError;
    bool m_bStarted = false;
    bool m_bUdpBlocked = false;
};
