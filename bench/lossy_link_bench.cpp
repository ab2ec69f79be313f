// Voice over a lossy link: mouth to ear through sound devices, as device_latency_bench measures
// it, but with every packet between the clients and the server crossing a wire with delay,
// jitter and loss (tests/support/LossyLink: two network namespaces joined by vde2's wirefilter).
// murmurd runs in the server namespace; a talker and a listener in the client namespace. The
// private PulseAudio of the device rig (DeviceRig.h) runs outside; its unix socket reaches every
// namespace, as network namespaces share the file system.
//
// How to run (as root; built with the project, not run by ctest; about 3 minutes per condition
// and client with the defaults):
//   build/bench/lossy_link_bench [--sessions N] [--clicks N] [--deadline-ms N]
//                                [--conditions clean,mild,harsh,bursts]
//                                [--clients ours|mumble|both]
// Conditions, the same each way: clean; mild, 20 +- 10 ms and 2 % loss; harsh, 40 +- 20 ms and
// 5 % loss (wirefilter's jitter is uniform over the range and never reorders, see LossyLink.h);
// bursts, 20 +- 10 ms and 3 % loss in bursts of 5 packets on average (wirefilter -L 5), as Wi-Fi
// and mobile links lose them. murmurd allows each user kVoiceBandwidth, as README tells the house
// to set it, for every client alike.
// A ping through the link checks each condition first. Clients: ours (zelto-listen talking from
// "mouth.monitor" and listening into "ear") and Debian's Mumble 1.3 (tests/support/
// MumbleClientRun) with its lowest-latency settings and with its defaults, each as both talker
// and listener. Each session connects a fresh pair and plays N clicks (default 15), one a second,
// so that a click heard up to a second late is still matched to its own.
//
// Per condition and client: the share of clicks heard, the share heard on time, median and p99
// mouth to ear of the clicks heard, and the share of voice packets that went over UDP. "On time"
// is one deadline for every row: our client's clean median plus 60 ms (or --deadline-ms). The
// UDP share comes from the clients' own counts where they print them (zelto-listen's "voice
// transport:" line at exit), else from the link's nftables counters while the clicks play:
// packets onto the wire, UDP datagrams against TCP segments with payload. Both talkers send
// continuously while connected, so voice flows through the whole window and the control traffic
// in it (a ping each way per client every 5 s, some 1 % of the packets) is not taken out; a TCP
// retransmission counts as one more packet. Prints figures only.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchOptions.h"
#include "BenchProcess.h"
#include "ChildProcess.h"
#include "ClickTrain.h"
#include "DeviceRig.h"
#include "LossyLink.h"
#include "MumbleClientRun.h"
#include "MurmurServer.h"
#include "RigSkewCheck.h"
#include "TempFolder.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

constexpr int kClickPeriodMs = 1000;
constexpr double kOnTimeMarginMs = 60;
constexpr int kConnectTimeoutMs = 60000;
constexpr int kStopGraceMs = 10000;
constexpr int kPingCount = 100;

struct Condition {
    const char* name;
    int delayMs;
    int jitterMs;
    double lossPercent;
    int lossBurst;
};

constexpr Condition kConditions[] = {{"clean", 0, 0, 0, 0},
                                     {"mild", 20, 10, 2, 0},
                                     {"harsh", 40, 20, 5, 0},
                                     {"bursts", 20, 10, 3, 5}};
// murmur.ini's "bandwidth" as README gives it: room for our second copies (CFrameCopies).
constexpr int kVoiceBandwidth = 160000;

struct ClientKind {
    const char* label;
    bool mumble;
    MumbleClientRun::EProfile profile;
};

constexpr ClientKind kOurs = {"ours (zelto-listen)", false, MumbleClientRun::EProfile::Defaults};
constexpr ClientKind kMumbleKinds[] = {
    {"Mumble 1.3, lowest latency", true, MumbleClientRun::EProfile::Lowest},
    {"Mumble 1.3, defaults", true, MumbleClientRun::EProfile::Defaults}};

struct Options {
    int sessions = 8;
    int clicks = 15;
    int deadlineMs = 0;  // 0: our clean median plus the margin
    std::vector<std::string> conditions = {"clean", "mild", "harsh", "bursts"};
    std::string clients = "both";
};

bool ParseOptions(int argc, char** argv, Options& options) {
    BenchOptions parser("lossy_link_bench");
    parser.AddNumber("--sessions", options.sessions, 1, 100);
    parser.AddNumber("--clicks", options.clicks, 3, 600);
    parser.AddNumber("--deadline-ms", options.deadlineMs, 0, 10000);
    parser.AddWordList("--conditions", options.conditions, {"clean", "mild", "harsh", "bursts"});
    parser.AddWord("--clients", options.clients, {"ours", "mumble", "both"});
    return parser.Parse(argc, argv);
}

// Sleeps in short steps, so that SIGINT ends a run promptly.
bool SleepUnlessStopped(double seconds) {
    for (double left = seconds; left > 0 && !g_stop; left -= 0.05)
        BenchProcess::SleepSeconds(std::min(left, 0.05));
    return !g_stop;
}

// Voice packets of one session, talker to server ("up") and server to listener ("down").
struct Transport {
    uint64_t upUdp = 0;
    uint64_t upTcp = 0;
    uint64_t downUdp = 0;
    uint64_t downTcp = 0;
    bool countedByClients = false;
};

// One end of a session in the client namespace: our zelto-listen or Debian's Mumble.
class VoiceEnd {
public:
    virtual ~VoiceEnd() = default;
    virtual bool Start() = 0;
    virtual bool WaitConnected() = 0;
    virtual void Stop() = 0;
    virtual std::string Output() const = 0;
    // What the client counted itself ("sent" for a talker, "received" for a listener); nothing
    // when it does not say.
    virtual std::optional<std::pair<uint64_t, uint64_t>> UdpAndTunnel() const {
        return std::nullopt;
    }
};

struct Rig {
    DeviceRig devices;
    LossyLink link;
    std::unique_ptr<MurmurServer> murmur;
    TempFolder temp{"zelto-lossy-bench-"};
    std::string folder = temp.Path();
    std::string clicks;  // the click train's wave file
};

class OurEnd : public VoiceEnd {
public:
    OurEnd(const Rig& rig, bool talker, const std::string& stem)
        : m_Rig(rig),
          m_bTalker(talker),
          m_strLog(stem + (talker ? "-talker.txt" : "-listener.txt")) {}

    bool Start() override {
        std::vector<std::string> argv = m_Rig.link.ExecPrefix(LossyLink::ESide::Client);
        argv.insert(argv.end(), {ZELTO_LISTEN_PATH, "--host", m_Rig.link.ServerAddress(), "--port",
                                 std::to_string(m_Rig.murmur->Port()), "--seconds", "600"});
        std::vector<std::string> env = {"PULSE_SERVER=" + m_Rig.devices.Address(),
                                        "ZELTO_VOICE_PASSWORD=" + m_Rig.murmur->Password()};
        if (m_bTalker) {
            argv.insert(argv.end(),
                        {"--talk-device", std::string("pulse:") + DeviceRig::kMouth + ".monitor"});
            env.push_back("ZELTO_VOICE_PLAYBACK=null");
        } else {
            env.push_back(std::string("ZELTO_VOICE_PLAYBACK=pulse:") + DeviceRig::kEar);
            env.push_back("ZELTO_VOICE_CAPTURE=silence");
        }
        return m_Process.Start(argv, env, m_strLog);
    }
    bool WaitConnected() override {
        return m_Process.WaitForOutput("clients online", kConnectTimeoutMs);
    }
    // SIGTERM: it prints its voice transport line on the way out.
    void Stop() override { m_Process.Stop(kStopGraceMs); }
    std::string Output() const override { return m_Process.Output(); }

    std::optional<std::pair<uint64_t, uint64_t>> UdpAndTunnel() const override {
        const std::string text = m_Process.Output();
        const size_t line = text.rfind("voice transport: ");
        unsigned long long sentUdp = 0, sentTunnel = 0, receivedUdp = 0, receivedTunnel = 0;
        if (line == std::string::npos ||
            std::sscanf(text.c_str() + line,
                        "voice transport: sent udp %llu tunnel %llu received udp %llu tunnel %llu",
                        &sentUdp, &sentTunnel, &receivedUdp, &receivedTunnel) != 4)
            return std::nullopt;
        return m_bTalker ? std::make_pair(sentUdp, sentTunnel)
                         : std::make_pair(receivedUdp, receivedTunnel);
    }

private:
    const Rig& m_Rig;
    bool m_bTalker;
    std::string m_strLog;
    BenchProcess m_Process;
};

class MumbleEnd : public VoiceEnd {
public:
    MumbleEnd(const Rig& rig, bool talker, MumbleClientRun::EProfile profile,
              const std::string& userName)
        : m_Rig(rig),
          m_Client({.userName = userName,
                    .password = rig.murmur->Password(),
                    .host = rig.link.ServerAddress(),
                    .port = rig.murmur->Port(),
                    .profile = profile,
                    .talk = talker,
                    .pulseServer = rig.devices.Address(),
                    .source = std::string(DeviceRig::kMouth) + ".monitor",
                    .sink = DeviceRig::kEar,
                    .argvPrefix = rig.link.ExecPrefix(LossyLink::ESide::Client)}) {}

    bool Start() override { return m_Client.Start(); }
    bool WaitConnected() override {
        return m_Client.WaitUntilConnected(*m_Rig.murmur, kConnectTimeoutMs) &&
               m_Client.WaitUntilSoundStarted(kConnectTimeoutMs);
    }
    void Stop() override { m_Client.Stop(); }
    std::string Output() const override { return m_Client.Output(); }

private:
    const Rig& m_Rig;
    MumbleClientRun m_Client;
};

std::unique_ptr<VoiceEnd> MakeEnd(const Rig& rig, const ClientKind& kind, bool talker,
                                  const std::string& stem, const std::string& userName) {
    if (kind.mumble) return std::make_unique<MumbleEnd>(rig, talker, kind.profile, userName);
    return std::make_unique<OurEnd>(rig, talker, stem);
}

struct RowFigures {
    const Condition* condition = nullptr;
    const ClientKind* client = nullptr;
    std::vector<double> latencies{};
    size_t clicksPlayed = 0;
    Transport transport{};
    bool countedByClients = true;  // every session's transport came from the clients
    bool complete = false;
};

bool CheckSkew(const Rig& rig) {
    const std::string recording = rig.folder + "/skew.wav";
    const auto recorder = rig.devices.StartRecording(recording);
    SleepUnlessStopped(0.5);
    const bool played = rig.devices.PlayIntoBoth(rig.clicks);
    SleepUnlessStopped(0.5);
    DeviceRig::StopRecording(recorder);
    std::vector<int16_t> left, right;
    if (!played || !DeviceRig::ReadRecording(recording, left, right)) {
        std::printf("rig skew check: could not play or record\n");
        return false;
    }
    const RigSkewCheck::SResult result = RigSkewCheck::Check(left, right);
    std::printf("%s\n", RigSkewCheck::Describe(result).c_str());
    return result.passed;
}

// The nftables counts of the window in which the clicks played.
Transport CountedByLink(const LossyLink::SCounts& before, const LossyLink::SCounts& after) {
    return {.upUdp = after.udpToServer - before.udpToServer,
            .upTcp = after.tcpToServer - before.tcpToServer,
            .downUdp = after.udpToClient - before.udpToClient,
            .downTcp = after.tcpToClient - before.tcpToClient};
}

Transport SessionTransport(const VoiceEnd& talker, const VoiceEnd& listener,
                           const Transport& byLink) {
    const auto sent = talker.UdpAndTunnel();
    const auto received = listener.UdpAndTunnel();
    if (!sent || !received) return byLink;
    return {.upUdp = sent->first,
            .upTcp = sent->second,
            .downUdp = received->first,
            .downTcp = received->second,
            .countedByClients = true};
}

void Add(Transport& total, const Transport& session) {
    total.upUdp += session.upUdp;
    total.upTcp += session.upTcp;
    total.downUdp += session.downUdp;
    total.downTcp += session.downTcp;
}

bool Connect(VoiceEnd& end, const char* role) {
    if (end.Start() && end.WaitConnected()) return true;
    if (!g_stop) std::printf("%s did not connect:\n%s\n", role, end.Output().c_str());
    return false;
}

// The clicks played into the mouth while the recorder holds mouth and ear; the link's counters
// taken around it.
bool PlayAndRecord(const Rig& rig, const std::string& recording, Transport& byLink) {
    const std::optional<LossyLink::SCounts> before = rig.link.Counts();
    const auto recorder = rig.devices.StartRecording(recording);
    SleepUnlessStopped(0.5);
    const bool played = !g_stop && rig.devices.Play(DeviceRig::kMouth, rig.clicks);
    SleepUnlessStopped(0.5);
    DeviceRig::StopRecording(recorder);
    const std::optional<LossyLink::SCounts> after = rig.link.Counts();
    if (before && after) byLink = CountedByLink(*before, *after);
    return played && before && after;
}

// A fresh talker and listener hearing one click train.
bool RunSession(const Rig& rig, size_t conditionIndex, const ClientKind& kind, int session,
                RowFigures& row) {
    const std::string tag = std::to_string(conditionIndex) + "-" + (kind.mumble ? "m" : "o") +
                            std::to_string(static_cast<int>(kind.profile)) + "-" +
                            std::to_string(session);
    const std::string stem = rig.folder + "/" + tag;
    std::unique_ptr<VoiceEnd> listener = MakeEnd(rig, kind, false, stem, "listener-" + tag);
    std::unique_ptr<VoiceEnd> talker = MakeEnd(rig, kind, true, stem, "talker-" + tag);
    if (!Connect(*listener, "listener") || !Connect(*talker, "talker")) return false;
    Transport byLink;
    const bool played = SleepUnlessStopped(1.0) && PlayAndRecord(rig, stem + ".wav", byLink);
    talker->Stop();
    listener->Stop();
    std::vector<int16_t> mouth, ear;
    if (!played || !DeviceRig::ReadRecording(stem + ".wav", mouth, ear)) return false;
    const std::vector<double> mouthTimes = ClickTrain::OnsetTimesUs(mouth);
    const std::vector<double> latencies =
        ClickTrain::Latencies(mouthTimes, ClickTrain::OnsetTimesUs(ear), kClickPeriodMs);
    std::printf("  session %d: heard %zu of %zu, median %.1f ms, largest %.1f ms\n", session,
                latencies.size(), mouthTimes.size(), ClickTrain::Percentile(latencies, 0.5),
                ClickTrain::Percentile(latencies, 1));
    row.latencies.insert(row.latencies.end(), latencies.begin(), latencies.end());
    row.clicksPlayed += mouthTimes.size();
    const Transport transport = SessionTransport(*talker, *listener, byLink);
    row.countedByClients = row.countedByClients && transport.countedByClients;
    Add(row.transport, transport);
    return true;
}

// A ping train through the link, to see that the condition holds on the wire.
void CheckLink(const Rig& rig, const Condition& condition) {
    std::vector<std::string> argv = rig.link.ExecPrefix(LossyLink::ESide::Client);
    argv.insert(argv.end(), {"ping", "-q", "-c", std::to_string(kPingCount), "-i", "0.02", "-W",
                             "2", rig.link.ServerAddress()});
    ChildProcess ping;
    const std::string output = rig.folder + "/ping-" + condition.name + ".txt";
    if (!ping.Start({.argv = argv, .outputPath = output}) || !ping.WaitForExit(60000)) return;
    const std::string text = ping.Output();
    int received = 0;
    double low = 0, mean = 0, high = 0;
    const size_t counts = text.find(" packets transmitted, ");
    if (counts != std::string::npos) received = std::atoi(text.c_str() + counts + 22);
    const size_t rtt = text.find("= ", text.find("rtt min"));
    if (rtt != std::string::npos)
        std::sscanf(text.c_str() + rtt, "= %lf/%lf/%lf", &low, &mean, &high);
    std::printf("link %s: %d of %d pings back, rtt min %.1f / mean %.1f / max %.1f ms\n",
                condition.name, received, kPingCount, low, mean, high);
}

double Share(uint64_t part, uint64_t whole) {
    return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

void PrintRow(const RowFigures& row, double deadlineMs) {
    const std::vector<double>& l = row.latencies;
    const size_t onTime = static_cast<size_t>(
        std::count_if(l.begin(), l.end(), [&](double ms) { return ms <= deadlineMs; }));
    const Transport& t = row.transport;
    const std::string onTimeText =
        deadlineMs > 0
            ? std::to_string(static_cast<int>(Share(onTime, row.clicksPlayed) + 0.5)) + " %"
            : "n/a";
    std::printf("| %s | %s | %zu | %.0f %% | %s | %.1f ms | %.1f ms | %.0f %% / %.0f %% | %s |\n",
                row.condition->name, row.client->label, row.clicksPlayed,
                Share(l.size(), row.clicksPlayed), onTimeText.c_str(),
                ClickTrain::Percentile(l, 0.5), ClickTrain::Percentile(l, 0.99),
                Share(t.upUdp, t.upUdp + t.upTcp), Share(t.downUdp, t.downUdp + t.downTcp),
                row.countedByClients ? "clients" : "nftables");
}

void PrintProgress(const RowFigures& row) {
    const Transport& t = row.transport;
    std::printf(
        "%s, %s: clicks %zu, heard %zu; median %.1f ms, p99 %.1f ms; voice up udp %llu / tcp "
        "%llu, down udp %llu / tcp %llu (%s)\n",
        row.condition->name, row.client->label, row.clicksPlayed, row.latencies.size(),
        ClickTrain::Percentile(row.latencies, 0.5), ClickTrain::Percentile(row.latencies, 0.99),
        static_cast<unsigned long long>(t.upUdp), static_cast<unsigned long long>(t.upTcp),
        static_cast<unsigned long long>(t.downUdp), static_cast<unsigned long long>(t.downTcp),
        row.countedByClients ? "counted by the clients" : "nftables counters");
    std::fflush(stdout);
}

std::vector<const ClientKind*> ChosenClients(const Options& options) {
    std::vector<const ClientKind*> kinds;
    if (options.clients != "mumble") kinds.push_back(&kOurs);
    if (options.clients != "ours")
        for (const ClientKind& kind : kMumbleKinds) kinds.push_back(&kind);
    return kinds;
}

bool StartRig(Rig& rig, int clicks) {
    rig.clicks = rig.folder + "/clicks.wav";
    if (rig.folder.empty() || !rig.link.Start()) {
        std::printf("the link did not start:\n%s\n", rig.link.Output().c_str());
        return false;
    }
    rig.murmur = std::make_unique<MurmurServer>(
        MurmurServer::SOptions{.host = rig.link.ServerAddress(),
                               .argvPrefix = rig.link.ExecPrefix(LossyLink::ESide::Server),
                               .bandwidth = kVoiceBandwidth});
    if (!rig.devices.Start()) {
        std::printf("the device rig did not start:\n%s\n", rig.devices.Output().c_str());
        return false;
    }
    if (!rig.murmur->Start()) {
        std::printf("murmurd did not start in the server namespace:\n%s\n",
                    rig.murmur->Output().c_str());
        return false;
    }
    if (!ClickTrain(clicks, kClickPeriodMs).WriteWave(rig.clicks)) return false;
    return CheckSkew(rig);
}

bool RunRow(const Rig& rig, const Options& options, size_t conditionIndex, RowFigures& row) {
    for (int session = 0; session < options.sessions; ++session) {
        if (g_stop || !RunSession(rig, conditionIndex, *row.client, session, row)) return false;
    }
    row.complete = true;
    PrintProgress(row);
    return true;
}

double Deadline(const Options& options, const std::vector<RowFigures>& rows) {
    if (options.deadlineMs > 0) return options.deadlineMs;
    for (const RowFigures& row : rows) {
        if (row.client == &kOurs && row.condition == &kConditions[0] && !row.latencies.empty())
            return ClickTrain::Percentile(row.latencies, 0.5) + kOnTimeMarginMs;
    }
    return 0;
}

void PrintTable(const Options& options, const std::vector<RowFigures>& rows) {
    const double deadline = Deadline(options, rows);
    std::printf("\non time: heard within %.1f ms (%s)\n", deadline,
                options.deadlineMs > 0 ? "--deadline-ms"
                : deadline > 0         ? "our clean median + 60 ms"
                                       : "no clean run of ours: none");
    std::printf(
        "| condition | client | clicks | heard | on time | median | p99 | voice over UDP up / "
        "down | counted by |\n|---|---|---|---|---|---|---|---|---|\n");
    for (const RowFigures& row : rows) PrintRow(row, deadline);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return 2;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    if (geteuid() != 0) {
        std::printf("lossy_link_bench needs root (network namespaces, taps, nftables)\n");
        return 1;
    }
    const std::vector<const ClientKind*> clients = ChosenClients(options);
    if (options.clients != "ours" && !MumbleClientRun::InstallIfMissing()) {
        std::printf("Debian's mumble is not installed and could not be\n");
        return 1;
    }
    Rig rig;
    if (!StartRig(rig, options.clicks)) return 1;
    std::printf("%d sessions x %d clicks (one a second) per condition and client; %u cores\n",
                options.sessions, options.clicks, std::thread::hardware_concurrency());
    std::vector<RowFigures> rows;
    bool failed = false;
    for (size_t index = 0; index < std::size(kConditions) && !g_stop; ++index) {
        const Condition& condition = kConditions[index];
        if (std::find(options.conditions.begin(), options.conditions.end(), condition.name) ==
            options.conditions.end())
            continue;
        if (!rig.link.SetConditions(condition.delayMs, condition.jitterMs, condition.lossPercent,
                                    condition.lossBurst)) {
            std::printf("the link took no conditions:\n%s\n", rig.link.Output().c_str());
            failed = true;
            break;
        }
        CheckLink(rig, condition);
        // A client whose row failed leaves the others to run.
        for (const ClientKind* client : clients) {
            if (g_stop) break;
            rows.push_back({.condition = &condition, .client = client});
            if (!RunRow(rig, options, index, rows.back())) {
                std::printf("%s, %s: no figures\n", condition.name, client->label);
                failed = true;
            }
        }
    }
    std::erase_if(rows, [](const RowFigures& row) { return !row.complete; });
    PrintTable(options, rows);
    if (g_stop) std::printf("interrupted\n");
    return failed || g_stop ? 1 : 0;
}
