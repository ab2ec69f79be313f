// The probe over the kernel's ICMP sockets: loopback with a raw socket, loopback
// as an unprivileged user with the datagram socket, and a host in a network
// namespace behind a veth pair, with and without an added delay.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "NetworkNamespace.h"
#include "WaitUntil.h"
#include "net/CLinuxIcmpSocket.h"
#include "net/CPingMonitor.h"
#include "net/InternetChecksum.h"
#include "net/PingHost.h"

using namespace net;

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kChildBoundMs = 60000;  // a child that hangs fails the case, never holds it

// Runs a program with its arguments (no shell), quietly; its exit status or -1.
int RunQuietly(const std::vector<std::string>& arguments) {
    ChildProcess program;
    if (!program.Start({.argv = arguments, .outputPath = "/dev/null", .inputFromNull = false}))
        return -1;
    return program.WaitForExit(kChildBoundMs).value_or(-1);
}

// Every line the probe wrote must be a reply line from `from` with 32 data bytes.
void ExpectReplyLines(const std::string& output, const std::string& from, int lines) {
    const std::regex line("64 bytes replay from " +
                          std::regex_replace(from, std::regex("\\."), "\\.") +
                          " : bytes=32 time=[0-9]+ms\n");
    std::istringstream stream(output);
    std::string each;
    int count = 0;
    while (std::getline(stream, each)) {
        EXPECT_TRUE(std::regex_match(each + "\n", line)) << each;
        ++count;
    }
    if (lines >= 0) {
        EXPECT_EQ(count, lines) << output;
    }
}

TEST(RealIcmpProbe, RawSocketProbeOfLoopback) {
    if (geteuid() != 0) GTEST_SKIP() << "a raw ICMP socket needs root or CAP_NET_RAW";
    auto socket = net::CLinuxIcmpSocket::Open();
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->SocketKind(), net::CLinuxIcmpSocket::EKind::Raw);
    socket.reset();

    g_nPingResult = 4242;
    testing::internal::CaptureStdout();
    const int returned = PingHost("127.0.0.1");
    const std::string output = testing::internal::GetCapturedStdout();
    // Loopback answers within a tick nearly always (one exchange, no line); a
    // slower answer gives ten exchanges with a line each.
    EXPECT_EQ(returned, 1) << output;
    EXPECT_GE(g_nPingResult.load(), 0);
    EXPECT_LT(g_nPingResult.load(), 1000);
    ExpectReplyLines(output, "127.0.0.1", -1);
}

// Brings the loopback interface of the current network namespace up.
bool BringLoopbackUp() {
    const int descriptor = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(descriptor, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(descriptor, SIOCSIFFLAGS, &request) == 0;
    close(descriptor);
    return up;
}

// "1 0" is the kernel's default: no group may open the datagram socket.
bool SetPingGroupRange(bool everyGroup) {
    std::ofstream range("/proc/sys/net/ipv4/ping_group_range");
    range << (everyGroup ? "0 2147483647\n" : "1 0\n");
    range.flush();
    return static_cast<bool>(range);
}

enum ChildExit {
    kProbed = 0,
    kNoNamespace = 70,
    kNoSysctl,
    kNoUserSwitch,
    kNoSocket,
    kNotDatagram,
    kNoRouter,
    kNoVethPair,
    kNoDelay
};

// Hands the parent two values and ends the child.
[[noreturn]] void ReportAndExit(int resultPipe, int first, int second) {
    const int values[2] = {first, second};
    fflush(stdout);
    if (write(resultPipe, values, sizeof(values)) != sizeof(values)) _exit(kNoSocket);
    _exit(kProbed);
}

// A network namespace of its own for the child, with loopback up.
bool OwnNetworkNamespace() { return unshare(CLONE_NEWNET) == 0 && BringLoopbackUp(); }

bool DropToNobody() {
    return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

// In a forked child: a network namespace of its own where every group, or no
// group, may open the ICMP datagram socket, then user nobody, then the probe
// of 127.0.0.1.
[[noreturn]] void ProbeAsNobody(bool datagramAllowed, int outputFile, int resultPipe) {
    dup2(outputFile, 1);
    if (!OwnNetworkNamespace()) _exit(kNoNamespace);
    if (!SetPingGroupRange(datagramAllowed)) _exit(kNoSysctl);
    if (!DropToNobody()) _exit(kNoUserSwitch);
    if (datagramAllowed) {
        auto socket = net::CLinuxIcmpSocket::Open();
        if (!socket) _exit(kNoSocket);
        if (socket->SocketKind() != net::CLinuxIcmpSocket::EKind::Datagram) _exit(kNotDatagram);
    }
    g_nPingResult = 4242;
    const int returned = PingHost("127.0.0.1");
    ReportAndExit(resultPipe, returned, g_nPingResult.load());
}

struct ChildProbe {
    int exitCode = -1;
    bool reported = false;
    int returned = -100;
    int result = -100;
    std::string output;
};

// Runs `body` in a forked child with its standard output going to a file; the
// body ends with ReportAndExit or an exit code of ChildExit.
ChildProbe RunInChild(const std::function<void(int outputFile, int resultPipe)>& body) {
    ChildProbe probe;
    char outputPath[] = "/tmp/zelto_net_nobody_XXXXXX";
    const int outputFile = mkstemp(outputPath);
    int pipeEnds[2];
    if (outputFile < 0 || pipe(pipeEnds) != 0) return probe;
    ChildProcess child;
    const bool forked = child.Fork([&] {
        body(outputFile, pipeEnds[1]);
        return kNoSocket;
    });
    close(pipeEnds[1]);
    int values[2] = {-100, -100};
    probe.reported = forked && read(pipeEnds[0], values, sizeof(values)) == sizeof(values);
    close(pipeEnds[0]);
    probe.exitCode = child.WaitForExit(kChildBoundMs).value_or(-1);
    probe.returned = values[0];
    probe.result = values[1];
    std::ifstream file(outputPath);
    std::stringstream output;
    output << file.rdbuf();
    probe.output = output.str();
    close(outputFile);
    unlink(outputPath);
    return probe;
}

ChildProbe RunProbeAsNobody(bool datagramAllowed) {
    return RunInChild([datagramAllowed](int outputFile, int resultPipe) {
        ProbeAsNobody(datagramAllowed, outputFile, resultPipe);
    });
}

// The reason to skip when the machine did not let the child set itself up, or null.
const char* SkipReason(int exitCode) {
    switch (exitCode) {
        case kNoNamespace:
            return "this machine forbids new network namespaces (unshare)";
        case kNoSysctl:
            return "net.ipv4.ping_group_range cannot be set in a new network namespace";
        case kNoUserSwitch:
            return "cannot switch to user nobody";
        case kNoRouter:
            return "this machine forbids a network namespace with a veth pair as router";
        case kNoVethPair:
            return "this machine forbids network namespaces or veth pairs";
        case kNoDelay:
            return "neither netem nor a delayed responder is possible";
        default:
            return nullptr;
    }
}

constexpr const char* kNeedsRootToSwitch =
    "needs root to make a network namespace with its own net.ipv4.ping_group_range and to "
    "switch to user nobody";

TEST(RealIcmpProbe, DatagramSocketAsUnprivilegedUser) {
    if (geteuid() != 0) GTEST_SKIP() << kNeedsRootToSwitch;
    const ChildProbe probe = RunProbeAsNobody(true);
    if (const char* reason = SkipReason(probe.exitCode)) GTEST_SKIP() << reason;
    ASSERT_EQ(probe.exitCode, kProbed) << "nobody could not open the ICMP datagram socket";
    ASSERT_TRUE(probe.reported);
    EXPECT_EQ(probe.returned, 1) << probe.output;
    EXPECT_GE(probe.result, 0);
    EXPECT_LT(probe.result, 1000);
    ExpectReplyLines(probe.output, "127.0.0.1", -1);
}

TEST(RealIcmpProbe, NeitherSocketForAnUnprivilegedUser) {
    if (geteuid() != 0) GTEST_SKIP() << kNeedsRootToSwitch;
    const ChildProbe probe = RunProbeAsNobody(false);
    if (const char* reason = SkipReason(probe.exitCode)) GTEST_SKIP() << reason;
    ASSERT_EQ(probe.exitCode, kProbed);
    ASSERT_TRUE(probe.reported);
    EXPECT_EQ(probe.returned, 0);
    EXPECT_EQ(probe.result, 1006) << "no socket, no probe";
    EXPECT_EQ(probe.output, "Create socket error!\n");
}

// A network namespace of the test's own (of no name: it goes with the test however that ends),
// joined to this one by a veth pair on a /30 of 10.213.0.0/16 derived from the process id.
class VethNamespace {
public:
    VethNamespace() {
        static int serial = 0;
        const std::string tag = std::to_string(getpid()) + "x" + std::to_string(serial++);
        m_strHostLink = "zn" + tag + "a";
        m_strPeerLink = "zn" + tag + "b";
        const unsigned pid = static_cast<unsigned>(getpid());
        const std::string prefix = "10.213." + std::to_string((pid >> 6) & 0xFF) + ".";
        const unsigned base = (pid & 0x3F) << 2;
        m_strHostAddress = prefix + std::to_string(base + 1);
        m_strPeerAddress = prefix + std::to_string(base + 2);
        m_bReady = m_Space.Start() &&
                   Run({"ip", "link", "add", m_strHostLink, "type", "veth", "peer", "name",
                        m_strPeerLink}) &&
                   Run({"ip", "link", "set", m_strPeerLink, "netns",
                        std::to_string(m_Space.HolderPid())}) &&
                   Run({"ip", "addr", "add", m_strHostAddress + "/30", "dev", m_strHostLink}) &&
                   Run({"ip", "link", "set", m_strHostLink, "up"}) &&
                   Run(InNamespace(
                       {"ip", "addr", "add", m_strPeerAddress + "/30", "dev", m_strPeerLink})) &&
                   Run(InNamespace({"ip", "link", "set", m_strPeerLink, "up"})) &&
                   Run(InNamespace({"ip", "link", "set", "lo", "up"}));
    }
    ~VethNamespace() { RunQuietly({"ip", "link", "del", m_strHostLink}); }

    bool Ready() const { return m_bReady; }
    // /proc/<pid>/ns/net of the namespace, to open for setns(2).
    const std::string& Handle() const { return m_Space.Handle(); }
    const std::string& HostLink() const { return m_strHostLink; }
    const std::string& PeerAddress() const { return m_strPeerAddress; }

    std::vector<std::string> InNamespace(std::vector<std::string> command) const {
        return m_Space.Inside(std::move(command));
    }
    static bool Run(const std::vector<std::string>& command) { return RunQuietly(command) == 0; }

private:
    NetworkNamespace m_Space;
    std::string m_strHostLink, m_strPeerLink, m_strHostAddress, m_strPeerAddress;
    bool m_bReady = false;
};

// Answers echo requests inside a namespace itself, `delayMs` late, for machines
// without the netem queueing discipline. The kernel's own answers are switched
// off there so that each request gets only the late one.
class DelayedEchoResponder {
public:
    DelayedEchoResponder(const VethNamespace& where, int delayMs) : m_nDelayMs(delayMs) {
        if (!VethNamespace::Run(where.InNamespace(
                {"sh", "-c", "echo 1 > /proc/sys/net/ipv4/icmp_echo_ignore_all"}))) {
            return;
        }
        const int space = open(where.Handle().c_str(), O_RDONLY | O_CLOEXEC);
        if (space < 0) return;
        std::atomic<int> opened{-1};
        m_Thread = std::thread([this, space, &opened] {
            // A network namespace is joined per thread: only this one moves.
            const int descriptor =
                setns(space, CLONE_NEWNET) == 0 ? socket(AF_INET, SOCK_RAW, IPPROTO_ICMP) : -1;
            close(space);
            opened = descriptor >= 0 ? 1 : 0;
            if (descriptor >= 0) Serve(descriptor);
        });
        // The thread either has its socket or gave up (typically within a millisecond); one
        // that never got to run leaves the responder not ready, and the case is skipped.
        WaitUntil([&] { return opened.load() >= 0; }, 10000, 1);
        m_bReady = opened.load() == 1;
        if (!m_bReady && m_Thread.joinable()) {
            m_bStop = true;
            m_Thread.join();
        }
    }
    ~DelayedEchoResponder() {
        m_bStop = true;
        if (m_Thread.joinable()) m_Thread.join();
    }
    bool Ready() const { return m_bReady; }

private:
    void Serve(int descriptor) {
        timeval wait{0, 100 * 1000};
        setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        uint8_t datagram[1024];
        while (!m_bStop.load()) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof(from);
            const ssize_t length = recvfrom(descriptor, datagram, sizeof(datagram), 0,
                                            reinterpret_cast<sockaddr*>(&from), &fromLength);
            const size_t header = length > 0 ? static_cast<size_t>(datagram[0] & 0x0F) * 4 : 0;
            if (length < static_cast<ssize_t>(header + 8) || datagram[header] != 8) continue;
            uint8_t* message = datagram + header;
            const size_t messageLength = static_cast<size_t>(length) - header;
            message[0] = 0;  // echo reply
            message[2] = message[3] = 0;
            const uint16_t checksum = net::InternetChecksum(message, messageLength);
            std::memcpy(message + 2, &checksum, 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(m_nDelayMs));
            sendto(descriptor, message, messageLength, 0, reinterpret_cast<sockaddr*>(&from),
                   fromLength);
        }
        close(descriptor);
    }

    int m_nDelayMs;
    std::atomic<bool> m_bStop{false};
    std::thread m_Thread;
    bool m_bReady = false;
};

// The probe of a host behind a veth pair, answering `delayMs` late (0: at once), from a forked
// child in a network namespace of its own. There no other program's ICMP traffic reaches the
// probe's raw socket: a closed UDP port's "unreachable" report elsewhere on this machine would
// end the probe ("Not ICMP respond type!"). The output's first line is the host's address.
ChildProbe ProbeBehindVethPair(int delayMs) {
    return RunInChild([delayMs](int outputFile, int resultPipe) {
        if (!OwnNetworkNamespace()) _exit(kNoNamespace);
        int returned = -100, result = -100;
        // In a scope of its own, so that the pair and the responder are gone before the exit.
        const int exitCode = [&] {
            VethNamespace pair;
            if (!pair.Ready()) return kNoVethPair;
            std::unique_ptr<DelayedEchoResponder> responder;
            if (delayMs > 0 &&
                !VethNamespace::Run({"tc", "qdisc", "add", "dev", pair.HostLink(), "root", "netem",
                                     "delay", std::to_string(delayMs) + "ms"})) {
                std::printf(
                    "netem is not available (kernel module sch_netem); the namespace answers "
                    "%d ms late by itself\n",
                    delayMs);
                std::fflush(stdout);
                responder = std::make_unique<DelayedEchoResponder>(pair, delayMs);
                if (!responder->Ready()) return kNoDelay;
            }
            const std::string address = pair.PeerAddress() + "\n";
            if (write(outputFile, address.data(), address.size()) !=
                static_cast<ssize_t>(address.size()))
                return kNoSocket;
            dup2(outputFile, 1);
            g_nPingResult = 4242;
            returned = PingHost(pair.PeerAddress().c_str());
            result = g_nPingResult.load();
            return kProbed;
        }();
        if (exitCode != kProbed) _exit(exitCode);
        ReportAndExit(resultPipe, returned, result);
    });
}

struct VethCase {
    const char* name;
    int delayMs;
    // Typically the delay and a millisecond. The bound is far beyond that, and short of the
    // next exchange's pause (1000 ms) that a wrong start of the measure would add.
    int maxMs;
    int lines;  // the reply lines the probe writes; -1 when any number will do
};

void PrintTo(const VethCase& c, std::ostream* os) { *os << c.name; }

class RealIcmpProbeVeth : public ::testing::TestWithParam<VethCase> {};

TEST_P(RealIcmpProbeVeth, ProbesTheHostBehindTheVethPair) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace and a veth pair";
    const VethCase& c = GetParam();
    const ChildProbe probe = ProbeBehindVethPair(c.delayMs);
    if (const char* reason = SkipReason(probe.exitCode)) GTEST_SKIP() << reason;
    ASSERT_EQ(probe.exitCode, kProbed) << probe.output;
    ASSERT_TRUE(probe.reported);
    const size_t firstLine = probe.output.find('\n');
    ASSERT_NE(firstLine, std::string::npos);
    const std::string host = probe.output.substr(0, firstLine);
    const std::string output = probe.output.substr(firstLine + 1);
    std::printf("%s", output.c_str());
    EXPECT_EQ(probe.returned, 1) << output;
    EXPECT_GE(probe.result, c.delayMs);
    EXPECT_LT(probe.result, c.maxMs) << "far beyond the added delay";
    ExpectReplyLines(output, host, c.lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, RealIcmpProbeVeth,
                         ::testing::Values(VethCase{"HostBehindVethPair", 0, 1000, -1},
                                           VethCase{"DelayedHostBehindVethPairShowsTheDelay", 50,
                                                    500, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

// The echo requests this network namespace has sent (the kernel's OutEchos), or -1.
long EchoRequestsSent() {
    std::ifstream snmp("/proc/net/snmp");
    std::string names, values;
    while (std::getline(snmp, names) && std::getline(snmp, values)) {
        if (names.rfind("Icmp: ", 0) != 0) continue;
        std::istringstream nameWords(names), valueWords(values);
        std::string name, value;
        while (nameWords >> name && valueWords >> value)
            if (name == "OutEchos") return std::stol(value);
    }
    return -1;
}

// Stopping the monitor while its probe waits for a reply that never comes (the
// child's own namespace answers no echo) ends the wait at once, not after the
// receive time-out of 1000 ms.
TEST(RealIcmpProbe, StopEndsAWaitForAReply) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace and a raw socket";
    const ChildProbe child = RunInChild([](int, int resultPipe) {
        if (!OwnNetworkNamespace()) _exit(kNoNamespace);
        std::ofstream("/proc/sys/net/ipv4/icmp_echo_ignore_all") << "1\n";
        net::CPingMonitor monitor;
        monitor.SetHost("127.0.0.1");
        monitor.Start();
        // Once the request is out (after the probe's opening pause of 1000 ms), the wait runs.
        if (!WaitUntil([] { return EchoRequestsSent() > 0; }, 30000)) _exit(kNoSocket);
        const auto asked = std::chrono::steady_clock::now();
        monitor.Stop();
        const auto stopMs = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - asked);
        ReportAndExit(resultPipe, static_cast<int>(stopMs.count()), g_nPingResult.load());
    });
    if (const char* reason = SkipReason(child.exitCode)) GTEST_SKIP() << reason;
    ASSERT_TRUE(child.reported) << child.output;
    std::printf("stop took %d ms\n", child.returned);
    // Typically a millisecond; a wait that ran on would take most of the 1000 ms.
    EXPECT_LT(child.returned, 400) << "the wait for a reply ran on";
    EXPECT_EQ(child.output, "") << "a stopped probe reports nothing";
}

// Behind a router that cannot reach the host, the datagram socket of an
// unprivileged user gets the router's "destination unreachable" report, which
// ends the probe with 1005 as on a raw socket, instead of a time-out.
TEST(RealIcmpProbe, DatagramSocketReportsAnUnreachableHost) {
    if (geteuid() != 0) GTEST_SKIP() << kNeedsRootToSwitch;
    NetworkNamespace router;
    if (!router.Start()) GTEST_SKIP() << "this machine forbids network namespaces";
    const ChildProbe child = RunInChild([&router](int outputFile, int resultPipe) {
        if (!OwnNetworkNamespace()) _exit(kNoNamespace);
        // This namespace reaches 10.221.0.9 only through the router, which
        // forwards but has no route there.
        const auto inRouter = [&router](std::vector<std::string> command) {
            return VethNamespace::Run(router.Inside(std::move(command)));
        };
        const bool ready =
            VethNamespace::Run({"ip", "link", "add", "zr0", "type", "veth", "peer", "name", "zr1",
                                "netns", std::to_string(router.HolderPid())}) &&
            VethNamespace::Run({"ip", "addr", "add", "10.220.0.1/30", "dev", "zr0"}) &&
            VethNamespace::Run({"ip", "link", "set", "zr0", "up"}) &&
            VethNamespace::Run({"ip", "route", "add", "10.221.0.9/32", "via", "10.220.0.2"}) &&
            inRouter({"ip", "addr", "add", "10.220.0.2/30", "dev", "zr1"}) &&
            inRouter({"ip", "link", "set", "zr1", "up"}) &&
            inRouter({"sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_forward"});
        if (!ready) _exit(kNoRouter);
        if (!SetPingGroupRange(true)) _exit(kNoSysctl);
        if (!DropToNobody()) _exit(kNoUserSwitch);
        auto socket = net::CLinuxIcmpSocket::Open();
        if (!socket) _exit(kNoSocket);
        if (socket->SocketKind() != net::CLinuxIcmpSocket::EKind::Datagram) _exit(kNotDatagram);
        socket.reset();
        dup2(outputFile, 1);
        g_nPingResult = 4242;
        const int returned = PingHost("10.221.0.9");
        ReportAndExit(resultPipe, returned, g_nPingResult.load());
    });
    router.Stop();
    if (const char* reason = SkipReason(child.exitCode)) GTEST_SKIP() << reason;
    ASSERT_EQ(child.exitCode, kProbed);
    EXPECT_EQ(child.returned, 0);
    EXPECT_EQ(child.result, 1005);
    EXPECT_EQ(child.output, "Not ICMP respond type!\n");
}

}  // namespace
