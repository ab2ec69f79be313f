/*
 * Builds a small network on one machine: two network namespaces, each with a vde_switch and its
 * tap, joined by a wirefilter process that applies delay and loss. Start brings up the server
 * side, the client side and the filter, then proves the path with a ping; a step that fails goes
 * through Fail, which tears everything down with Stop. Afterwards the link is changed in two ways:
 * ip and nft commands run inside a namespace through RunIn, and wirefilter takes its commands over
 * a management socket. Commands and the output of the long-running processes gather in link.log,
 * which Output returns after the last error.
 */
#include "LossyLink.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ChildProcess.h"
#include "WaitUntil.h"

namespace {

constexpr const char kFolderPrefix[] = "zelto-link-";
constexpr const char kCounterTable[] = "zelto_link";
constexpr const char kBlockTable[] = "zelto_block";
constexpr const char kPrompt[] = "$ ";  // wirefilter's management prompt ends so
constexpr int kCommandTimeoutMs = 10000;
constexpr int kSocketTimeoutMs = 5000;
constexpr int kTermGraceMs = 3000;
constexpr int kPingTries = 10;
constexpr int kMaxDelayMs = 10000;

std::atomic<int> g_nLinks{0};

std::string PidText() { return std::to_string(getpid()); }

// Signal 0 is not delivered, it only checks that the process exists. EPERM means that it does but
// belongs to another user, so its folder must be kept.
bool ProcessRuns(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// The process id a folder of ours carries after its prefix ("zelto-link-<pid>-..."), or 0.
pid_t CreatorOf(const std::string& name) {
    const std::string head = kFolderPrefix;
    if (name.rfind(head, 0) != 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + head.size(), &end, 10);
    // "zelto-link-4242-x" gives 4242. A name without digits after the prefix, or without a dash
    // after them, gives 0 and is never taken for one of ours.
    return end && *end == '-' && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

// Errs on the side of keeping: if an unrelated process now has the creator's id, the folder stays.
bool StaleName(const std::string& name) {
    const pid_t creator = CreatorOf(name);
    return creator > 0 && creator != getpid() && !ProcessRuns(creator);
}

std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The packet count of a named counter in `nft list table` output; nothing when it is missing.
std::optional<uint64_t> CounterPackets(const std::string& listing, const std::string& counter) {
    // The brace makes this match the counter's declaration, "counter udp_out {", and not a rule
    // that refers to it as counter name "udp_out".
    const size_t head = listing.find("counter " + counter + " {");
    if (head == std::string::npos) return std::nullopt;
    const size_t packets = listing.find("packets ", head);
    if (packets == std::string::npos) return std::nullopt;
    // 8 is the length of "packets "; the parse stops at the first character that is no digit.
    return std::strtoull(listing.c_str() + packets + 8, nullptr, 10);
}

// Reads from wirefilter's management socket until its prompt; false when it did not come.
bool ReadUntilPrompt(int fd, std::string& text) {
    // One deadline covers the whole reply, so a peer that sends a byte now and then cannot stretch
    // the wait past kSocketTimeoutMs.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kSocketTimeoutMs);
    text.clear();
    // The size check comes first because size() - 2 would wrap around on a shorter text.
    while (text.size() < 2 || text.compare(text.size() - 2, 2, kPrompt) != 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // The end of the stream or an error means that no prompt will follow; the size limit ends
        // a reply that never gets to one.
        if (n <= 0 || text.size() > 65536) return false;
        text.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// Gives the short form, 2.5 as "2.5" and 10 as "10", where std::to_string would pad with zeros.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

// The index gives each link of this process a number for its subnet. The process id in the folder
// name is what CreatorOf reads back when a later run looks for leftovers.
LossyLink::LossyLink()
    : m_nIndex(g_nLinks.fetch_add(1)), m_Folder(kFolderPrefix + PidText() + "-") {}

LossyLink::~LossyLink() { Stop(); }

// The order matters: a namespace must exist before its switch makes a tap in it, the tap before it
// gets an address and counters, and both switches before wirefilter connects them.
bool LossyLink::Start() {
    if (m_bStarted) return true;
    RemoveStale();
    if (m_Folder.Path().empty()) return Fail("no private folder");
    m_bStarted = true;  // from here on Stop has something to undo
    // Set anew for a Start after a Stop, as ReplaceClientAddress may have changed it; the
    // addresses and the counter rules below are built from it.
    m_nClientHost = 2;
    for (ESide side : {ESide::Server, ESide::Client}) {
        if (!m_Spaces[side == ESide::Server ? 0 : 1].Start(m_Folder.File("link.log")))
            return Fail("unshare --net");
        const std::string where =
            side == ESide::Server ? " on the server side" : " on the client side";
        if (!StartSwitch(side)) return Fail("vde_switch" + where);
        if (!SetUpAddresses(side)) return Fail("addresses" + where);
        if (!SetUpCounters(side)) return Fail("nftables counters" + where);
    }
    if (!StartFilter()) return Fail("wirefilter");
    if (!PingCrosses()) return Fail("no ping crossed the link");
    return true;
}

// Undoes Start from the far end: the filter first, then each switch and its namespace. It also
// runs after a Start that failed halfway, so it must cope with parts that never started. Clearing
// m_bStarted at the end lets Start run again.
void LossyLink::Stop() {
    if (!m_bStarted) return;
    m_Filter.Stop(kTermGraceMs);
    for (ESide side : {ESide::Client, ESide::Server}) {
        const int index = side == ESide::Server ? 0 : 1;
        m_Switches[index].Stop(kTermGraceMs);
        // What a test started inside and left running ends here too; the namespace and its tap
        // go with the last process in it, the holder.
        m_Spaces[index].Stop();
        std::error_code ignored;
        // StartSwitch waits for the ctl entry in this folder; one left over would end that wait
        // before the new switch is ready.
        std::filesystem::remove_all(SwitchFolder(side), ignored);
    }
    std::error_code ignored;
    // The same holds for the management socket, whose path StartFilter waits for.
    std::filesystem::remove(m_Folder.File("filter.mgmt"), ignored);
    m_bUdpBlocked = false;
    m_bStarted = false;
}

// Returns false so that Start can return the call itself. Stop leaves link.log in place, so Output
// can still show what the failed step printed.
bool LossyLink::Fail(const std::string& step) {
    m_strError = "lossy link: " + step + " failed";
    Stop();
    return false;
}

// Clears the folders of processes that ended without removing them. Errors are ignored here, as
// leftovers of another run are no reason to refuse a start.
void LossyLink::RemoveStale() {
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    for (const auto& entry : std::filesystem::directory_iterator(temp, error)) {
        if (StaleName(entry.path().filename().string()))
            std::filesystem::remove_all(entry.path(), error);
    }
}

const std::string& LossyLink::Namespace(ESide side) const {
    return m_Spaces[side == ESide::Server ? 0 : 1].Handle();
}

uint64_t LossyLink::NamespaceId(ESide side) const {
    return m_Spaces[side == ESide::Server ? 0 : 1].Id();
}

std::vector<std::string> LossyLink::ExecPrefix(ESide side) const {
    return m_Spaces[side == ESide::Server ? 0 : 1].ExecPrefix();
}

std::string LossyLink::Address(ESide side) const {
    return "10.201." + std::to_string(m_nIndex % 250) + "." +
           std::to_string(side == ESide::Server ? 1 : m_nClientHost);
}

std::string LossyLink::ServerAddress() const { return Address(ESide::Server); }

std::string LossyLink::ClientAddress() const { return Address(ESide::Client); }

std::string LossyLink::SwitchFolder(ESide side) const {
    return m_Folder.File(side == ESide::Server ? "server.switch" : "client.switch");
}

std::string LossyLink::Output() const {
    return m_strError + "\n" + ReadText(m_Folder.File("link.log"));
}

bool LossyLink::Run(const std::vector<std::string>& argv) const {
    {
        // The inner block closes the log before the tool appends to the same file, which puts the
        // command line ahead of its output.
        std::ofstream log(m_Folder.File("link.log"), std::ios::app);
        log << "$";
        for (const std::string& word : argv) log << " " << word;
        log << "\n";
    }
    ChildProcess tool;
    if (!tool.Start({.argv = argv, .outputPath = m_Folder.File("link.log"), .appendOutput = true}))
        return false;
    const std::optional<int> code = tool.WaitForExit(kCommandTimeoutMs);
    if (!code) tool.Kill();
    // An empty code, from a tool that ran out of time, is unequal to 0 and so gives false.
    return code == 0;
}

bool LossyLink::RunIn(ESide side, const std::vector<std::string>& argv) const {
    std::vector<std::string> full = ExecPrefix(side);
    full.insert(full.end(), argv.begin(), argv.end());
    return Run(full);
}

// For output that gets parsed, so it goes to a file of its own and not into link.log. Every call
// uses the same file, so calls must not overlap.
std::optional<std::string> LossyLink::Capture(const std::vector<std::string>& argv) const {
    const std::string path = m_Folder.File("capture.txt");
    ChildProcess tool;
    if (!tool.Start({.argv = argv, .outputPath = path})) return std::nullopt;
    const std::optional<int> code = tool.WaitForExit(kCommandTimeoutMs);
    if (!code) tool.Kill();
    if (code != 0) return std::nullopt;
    return ReadText(path);
}

// In the foreground, as a child of this object: it reads its console on standard input, which
// ends only with the object or the test process. Its tap is made in the namespace it starts in.
bool LossyLink::StartSwitch(ESide side) {
    // A started process is not yet a usable switch, so success also needs the ctl entry to appear
    // within kSocketTimeoutMs; wirefilter connects to the switch through this folder.
    const std::string folder = SwitchFolder(side);
    std::vector<std::string> argv = ExecPrefix(side);
    argv.insert(argv.end(), {"vde_switch", "-s", folder, "-t", kDevice});
    return m_Switches[side == ESide::Server ? 0 : 1].Start({.argv = argv,
                                                            .outputPath = m_Folder.File("link.log"),
                                                            .appendOutput = true,
                                                            .pipeInput = true}) &&
           WaitUntil([&] { return std::filesystem::exists(folder + "/ctl"); }, kSocketTimeoutMs);
}

// The /24 gives each side a direct route to the other. Loopback starts down in a new network
// namespace, so it is brought up too.
bool LossyLink::SetUpAddresses(ESide side) {
    return RunIn(side, {"ip", "addr", "add", Address(side) + "/24", "dev", kDevice}) &&
           RunIn(side, {"ip", "link", "set", kDevice, "up"}) &&
           RunIn(side, {"ip", "link", "set", "lo", "up"});
}

// In the client namespace, in the foreground like the switches.
bool LossyLink::StartFilter() {
    // FilterCommand connects to this path, so the filter counts as started only once it exists.
    const std::string management = m_Folder.File("filter.mgmt");
    std::vector<std::string> argv = ExecPrefix(ESide::Client);
    argv.insert(argv.end(), {"wirefilter", "-v",
                             SwitchFolder(ESide::Server) + ":" + SwitchFolder(ESide::Client), "-M",
                             management});
    return m_Filter.Start({.argv = argv,
                           .outputPath = m_Folder.File("link.log"),
                           .appendOutput = true,
                           .pipeInput = true}) &&
           WaitUntil([&] { return std::filesystem::exists(management); }, kSocketTimeoutMs);
}

// Counts at the tap's egress, after BlockUdp's drop. A TCP segment carries payload when its IP
// length exceeds the IP header (20 bytes; Linux sends no IP options) plus the TCP header (its
// data offset, in 32-bit words): one rule per data offset, as nftables does no arithmetic.
bool LossyLink::SetUpCounters(ESide side) {
    const std::string peer = Address(side == ESide::Server ? ESide::Client : ESide::Server);
    std::ostringstream rules;
    rules << "table netdev " << kCounterTable << " {\n"
          << "  counter udp_out { }\n  counter tcp_out { }\n"
          << "  chain egress {\n"
          << "    type filter hook egress device \"" << kDevice
          << "\" priority 10; policy accept;\n"
          << "    ip daddr " << peer << " meta l4proto udp counter name \"udp_out\"\n";
    // The data offset is a 4-bit field whose smallest legal value is 5, so 5 to 15 covers every
    // TCP header. With offset 8 the headers take 20 + 32 = 52 bytes: a bare ACK of length 52 is
    // not counted, a segment with one byte of payload has 53 and is. A segment has one offset, so
    // it matches one rule at most and is never counted twice.
    for (int offset = 5; offset <= 15; ++offset) {
        rules << "    ip daddr " << peer << " ip hdrlength 5 tcp doff " << offset << " ip length > "
              << 20 + 4 * offset << " counter name \"tcp_out\"\n";
    }
    rules << "  }\n}\n";
    const std::string path = m_Folder.File(side == ESide::Server ? "server.nft" : "client.nft");
    std::ofstream(path) << rules.str();
    return RunIn(side, {"nft", "-f", path});
}

// One answer is enough, as it needs the taps, both switches and the filter to carry frames both
// ways. Earlier tries may fail while the parts settle; each waits about a second.
bool LossyLink::PingCrosses() const {
    for (int attempt = 0; attempt < kPingTries; ++attempt) {
        if (RunIn(ESide::Client, {"ping", "-c", "1", "-W", "1", "-q", ServerAddress()}))
            return true;
    }
    return false;
}

bool LossyLink::FilterCommand(const std::string& command) const {
    const std::string path = m_Folder.File("filter.mgmt");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path would leave no room for the closing zero, which the zeroed
    // address supplies for shorter ones.
    if (path.size() >= sizeof address.sun_path) return false;
    path.copy(address.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    std::string reply;
    const std::string line = command + "\n";
    // The steps run strictly in this order. The greeting's prompt has to be read before the
    // command is sent, or the second read would stop at it and miss the reply. Each command uses a
    // new connection, so no earlier reply can be left in the stream.
    const bool done = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                      ReadUntilPrompt(fd, reply) &&
                      write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                      ReadUntilPrompt(fd, reply) && reply.find("1000 Success") != std::string::npos;
    close(fd);
    std::ofstream(m_Folder.File("link.log"), std::ios::app)
        << "wirefilter> " << command << (done ? ": done\n" : ": failed\n");
    return done;
}

// Sends three separate commands and stops at the first that fails, so after a false return the
// earlier ones may already be in force.
bool LossyLink::SetConditions(int delayMs, int jitterMs, double lossPercent, int lossBurst) {
    // A jitter larger than the delay would ask for negative delays, which wirefilter sends at once.
    if (!m_bStarted || delayMs < 0 || delayMs > kMaxDelayMs || jitterMs < 0 || jitterMs > delayMs ||
        !(lossPercent >= 0 && lossPercent <= 100) || lossBurst < 0 || lossBurst > 1000)
        return false;
    // A delay of 50 with a jitter of 10 gives "50+10U"; without jitter it is plain "50".
    const std::string delay =
        std::to_string(delayMs) + (jitterMs > 0 ? "+" + std::to_string(jitterMs) + "U" : "");
    return FilterCommand("delay " + delay) && FilterCommand("loss " + Number(lossPercent)) &&
           FilterCommand("lostburst " + std::to_string(lossBurst > 1 ? lossBurst : 0));
}

bool LossyLink::BlockUdp(bool blocked) {
    if (!m_bStarted) return false;
    // Needed for repeated calls: loading the file again would add its rules a second time, and
    // deleting tables that are not there fails.
    if (blocked == m_bUdpBlocked) return true;
    bool done = false;
    if (blocked) {
        std::ostringstream rules;
        // Both directions are cut in the client's namespace: the inet table drops what comes from
        // the server, the netdev table what leaves for it. The server's datagrams are dropped only
        // on arrival, after its own egress counter, so Counts still includes them in udpToClient,
        // while the client's are dropped before its counter.
        rules << "table inet " << kBlockTable << " {\n  chain input {\n"
              << "    type filter hook input priority -10; policy accept;\n"
              << "    ip saddr " << ServerAddress() << " meta l4proto udp drop\n  }\n}\n"
              << "table netdev " << kBlockTable << " {\n  chain egress {\n"
              << "    type filter hook egress device \"" << kDevice
              << "\" priority 0; policy accept;\n"
              << "    ip daddr " << ServerAddress() << " meta l4proto udp drop\n  }\n}\n";
        const std::string path = m_Folder.File("block.nft");
        std::ofstream(path) << rules.str();
        done = RunIn(ESide::Client, {"nft", "-f", path});
    } else {
        done = RunIn(ESide::Client, {"nft", "delete", "table", "inet", kBlockTable}) &&
               RunIn(ESide::Client, {"nft", "delete", "table", "netdev", kBlockTable});
    }
    // The flag changes only on success, so a failed call can be repeated.
    if (done) m_bUdpBlocked = blocked;
    return done;
}

// Cuts one protocol as BlockUdp does, but with tables named after the protocol, so the two can be
// in force together. No flag is kept: the caller pairs the calls, and lifting a drop that was
// never made returns false because there is no table to delete.
bool LossyLink::Drop(const std::string& protocol, bool dropped) {
    if (!m_bStarted || (protocol != "udp" && protocol != "tcp")) return false;
    const std::string table = std::string("zelto_drop_") + protocol;
    if (!dropped) {
        return RunIn(ESide::Client, {"nft", "delete", "table", "inet", table}) &&
               RunIn(ESide::Client, {"nft", "delete", "table", "netdev", table});
    }
    std::ostringstream rules;
    rules << "table inet " << table << " {\n  chain input {\n"
          << "    type filter hook input priority -10; policy accept;\n"
          << "    ip saddr " << ServerAddress() << " meta l4proto " << protocol << " drop\n  }\n}\n"
          << "table netdev " << table << " {\n  chain egress {\n"
          << "    type filter hook egress device \"" << kDevice << "\" priority 0; policy accept;\n"
          << "    ip daddr " << ServerAddress() << " meta l4proto " << protocol
          << " drop\n  }\n}\n";
    const std::string path = m_Folder.File(table + ".nft");
    std::ofstream(path) << rules.str();
    return RunIn(ESide::Client, {"nft", "-f", path});
}

// Hosts 1 and 2 belong to the server and to the client's first address, and 255 is the subnet's
// broadcast, which leaves 3 to 254.
bool LossyLink::ReplaceClientAddress(int host) {
    if (!m_bStarted || host < 3 || host > 254 || host == m_nClientHost) return false;
    const std::string old = ClientAddress();
    if (!RunIn(ESide::Client, {"ip", "addr", "del", old + "/24", "dev", kDevice})) return false;
    // ClientAddress is built from this number, so it changes between the two commands: after the
    // old address is gone, so that a failed delete leaves it true, and before the new one is
    // composed.
    m_nClientHost = host;
    return RunIn(ESide::Client, {"ip", "addr", "add", ClientAddress() + "/24", "dev", kDevice});
}

// Each direction is read at its sender, the client for traffic to the server and the server for
// the reverse. These counters sit ahead of wirefilter, so packets it loses are included. The
// counts run from Start and are not reset here; take the difference of two calls to measure a
// span.
std::optional<LossyLink::SCounts> LossyLink::Counts() const {
    if (!m_bStarted) return std::nullopt;
    std::vector<std::string> server = ExecPrefix(ESide::Server);
    std::vector<std::string> client = ExecPrefix(ESide::Client);
    for (auto* argv : {&server, &client})
        argv->insert(argv->end(), {"nft", "list", "table", "netdev", kCounterTable});
    const std::optional<std::string> fromServer = Capture(server);
    const std::optional<std::string> fromClient = Capture(client);
    // All four numbers or none: a partial result could pass for a direction without traffic.
    if (!fromServer || !fromClient) return std::nullopt;
    const auto udpUp = CounterPackets(*fromClient, "udp_out");
    const auto tcpUp = CounterPackets(*fromClient, "tcp_out");
    const auto udpDown = CounterPackets(*fromServer, "udp_out");
    const auto tcpDown = CounterPackets(*fromServer, "tcp_out");
    if (!udpUp || !tcpUp || !udpDown || !tcpDown) return std::nullopt;
    return SCounts{.udpToServer = *udpUp,
                   .tcpToServer = *tcpUp,
                   .udpToClient = *udpDown,
                   .tcpToClient = *tcpDown};
}
