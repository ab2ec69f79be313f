// A bidder's dropout: how long after the network comes back the bidder plays the auctioneer's
// clicks again, and what became of its session. The rig of lossy_link_bench (tests/support/
// LossyLink: two network namespaces joined by vde2's switch and a clean wirefilter): murmurd and
// the auctioneer (zelto-listen talking from a sound device) in the server namespace, the bidder
// in the client namespace. A dropout (tests/support/LinkDropout) drops every frame to and from
// the bidder, TCP and UDP both ways, with no RST, no ICMP and no error at the sender, for T
// seconds, then lets them through again. It starts 5 s plus a random 0-5 s into the talk, so the
// clients' ping cycles are sampled fairly.
//
// How to run (as root; built with the project, not run by ctest; about 9 minutes with the
// defaults, each round at most 10 + T + the wait + 2 s of clicks plus the clients' start):
//   build/bench/dropout_bench [--rounds N] [--dropouts 3,12,30] [--clients ours|mumble|both]
//                             [--wait-s N]
// Clients, side by side in the same round and the same dropout: ours (a zelto-listen bidder)
// and Debian's Mumble 1.3 (tests/support/MumbleClientRun, its settings as it ships: reconnecting
// on, default audio). Each has a lane of its own: a private PulseAudio with the sample-locked
// mouth and ear of device_latency_bench (DeviceRig.h), a murmurd, and an auctioneer; so each
// bidder's ear hears only its own auctioneer, while the one dropout cuts both bidders off.
// Every round starts fresh bidders and auctioneers, and plays a click every 250 ms.
//
// Per dropout, round and client: the time from the restore to the first click heard of a steady
// run (three clicks a period apart, so that a notification sound or a lone stale click is not
// taken for voice; up to one period is spent waiting for the next click), or "never" within the
// wait (60 s); the session's fate from murmurd's log (kept: the first session lived on;
// reconnected: a later session of the bidder authenticated; never: murmurd closed the session
// and none followed); the click delay (mouth to ear) of the clicks in the 4 s before the
// dropout and of the first 5 after the voice came back. The restore is placed in the recording
// by the recorder's start, to within a few tens of milliseconds. Prints figures only.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchOptions.h"
#include "BenchProcess.h"
#include "ChildProcess.h"
#include "ClickTrain.h"
#include "DeviceRig.h"
#include "LinkDropout.h"
#include "LossyLink.h"
#include "MumbleClientRun.h"
#include "MurmurServer.h"
#include "TempFolder.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

// A click every 250 ms: a quarter of a second's resolution for the time to voice, while each
// heard click is still matched to its own (both clients' delay on a clean link is below 110 ms).
constexpr int kClickPeriodMs = 250;
constexpr int kConnectTimeoutMs = 60000;
constexpr int kStopGraceMs = 10000;
constexpr double kLeadMinSeconds = 5;
constexpr double kLeadSpreadSeconds = 5;
constexpr double kSettleSeconds = 1;  // between the clients' connect and the first click
constexpr double kTailSeconds = 2;    // clicks beyond the wait, so the last ones are heard too
constexpr double kBeforeSeconds = 4;  // the clicks whose delay is "before"
constexpr size_t kClicksAfter = 5;    // the clicks whose delay is "after"
constexpr size_t kSteadyRun = 3;      // clicks a period apart that make the voice back
constexpr double kSteadyToleranceUs = 30000;

struct ClientKind {
    const char* label;
    const char* word;  // of the --clients option
    bool mumble;
};

constexpr ClientKind kClientKinds[] = {{"ours (zelto-listen)", "ours", false},
                                       {"Mumble 1.3", "mumble", true}};

struct Options {
    int rounds = 2;
    std::vector<std::string> dropouts = {"3", "12", "30"};
    std::string clients = "both";
    int waitSeconds = 60;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    BenchOptions parser("dropout_bench");
    parser.AddNumber("--rounds", options.rounds, 1, 20);
    parser.AddWordList("--dropouts", options.dropouts, {"3", "12", "30"});
    parser.AddWord("--clients", options.clients, {"ours", "mumble", "both"});
    parser.AddNumber("--wait-s", options.waitSeconds, 5, 60);
    return parser.Parse(argc, argv);
}

// Sleeps until a CLOCK_MONOTONIC time in short steps, so that SIGINT ends a run promptly.
bool SleepUntil(double when) {
    for (double now = BenchProcess::NowSeconds(); now < when && !g_stop;
         now = BenchProcess::NowSeconds())
        BenchProcess::SleepSeconds(std::min(when - now, 0.05));
    return !g_stop;
}

double RealSeconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A client's sound devices, its murmurd and the auctioneer talking into it, kept for the run.
struct Lane {
    const ClientKind* kind = nullptr;
    DeviceRig devices;
    std::unique_ptr<MurmurServer> murmur;
};

struct Rig {
    LossyLink link;
    std::vector<std::unique_ptr<Lane>> lanes;
    TempFolder temp{"zelto-dropout-bench-"};
    std::string folder = temp.Path();
};

// What one round gave for one lane.
struct Outcome {
    std::optional<double> voiceBackSeconds;  // after the restore; none: never within the wait
    std::string fate;                        // kept, reconnected or never
    std::string fateDetail;
    std::vector<double> before;  // click delays in ms
    std::vector<double> after;
    bool complete = false;
};

// One lane's clients and recording in one round.
struct LaneRound {
    Lane* lane = nullptr;
    std::unique_ptr<BenchProcess> talker;
    std::unique_ptr<BenchProcess> ourBidder;
    std::unique_ptr<MumbleClientRun> mumbleBidder;
    size_t murmurLogStart = 0;
    std::string stem;
    std::string recording;
    std::unique_ptr<ChildProcess> recorder;
    double recordingStart = 0;  // CLOCK_MONOTONIC seconds of the recording's first sample
    bool played = false;
};

std::vector<std::string> ListenArgv(const Rig& rig, const Lane& lane, LossyLink::ESide side) {
    std::vector<std::string> argv = rig.link.ExecPrefix(side);
    argv.insert(argv.end(),
                {ZELTO_LISTEN_PATH, "--host", rig.link.ServerAddress(), "--port",
                 std::to_string(lane.murmur->Port()), "--seconds", "600", "--interval", "1"});
    return argv;
}

bool StartTalker(const Rig& rig, LaneRound& round) {
    std::vector<std::string> argv = ListenArgv(rig, *round.lane, LossyLink::ESide::Server);
    argv.insert(argv.end(),
                {"--talk-device", std::string("pulse:") + DeviceRig::kMouth + ".monitor"});
    round.talker = std::make_unique<BenchProcess>();
    return round.talker->Start(argv,
                               {"PULSE_SERVER=" + round.lane->devices.Address(),
                                "ZELTO_VOICE_PASSWORD=" + round.lane->murmur->Password(),
                                "ZELTO_VOICE_PLAYBACK=null"},
                               round.stem + "-talker.txt") &&
           round.talker->WaitForOutput("clients online", kConnectTimeoutMs);
}

bool StartBidder(const Rig& rig, LaneRound& round, const std::string& userName) {
    Lane& lane = *round.lane;
    if (lane.kind->mumble) {
        round.mumbleBidder = std::make_unique<MumbleClientRun>(
            MumbleClientRun::SOptions{.userName = userName,
                                      .password = lane.murmur->Password(),
                                      .host = rig.link.ServerAddress(),
                                      .port = lane.murmur->Port(),
                                      .profile = MumbleClientRun::EProfile::Defaults,
                                      .talk = false,
                                      .pulseServer = lane.devices.Address(),
                                      .source = std::string(DeviceRig::kMouth) + ".monitor",
                                      .sink = DeviceRig::kEar,
                                      .argvPrefix = rig.link.ExecPrefix(LossyLink::ESide::Client)});
        return round.mumbleBidder->Start() &&
               round.mumbleBidder->WaitUntilConnected(*lane.murmur, kConnectTimeoutMs);
    }
    round.ourBidder = std::make_unique<BenchProcess>();
    return round.ourBidder->Start(ListenArgv(rig, lane, LossyLink::ESide::Client),
                                  {"PULSE_SERVER=" + lane.devices.Address(),
                                   "ZELTO_VOICE_PASSWORD=" + lane.murmur->Password(),
                                   std::string("ZELTO_VOICE_PLAYBACK=pulse:") + DeviceRig::kEar,
                                   "ZELTO_VOICE_CAPTURE=silence"},
                                  round.stem + "-bidder.txt") &&
           round.ourBidder->WaitForOutput("clients online", kConnectTimeoutMs);
}

std::string BidderOutput(const LaneRound& round) {
    if (round.mumbleBidder) return round.mumbleBidder->Output();
    return round.ourBidder ? round.ourBidder->Output() : std::string();
}

void StopClients(LaneRound& round) {
    if (round.talker) round.talker->Stop(kStopGraceMs);
    if (round.ourBidder) round.ourBidder->Stop(kStopGraceMs);
    if (round.mumbleBidder) round.mumbleBidder->Stop();
}

// The bidder first, so that a join sound of Mumble's plays before the recording starts.
bool ConnectLane(const Rig& rig, LaneRound& round, const std::string& userName) {
    round.murmurLogStart = round.lane->murmur->Output().size();
    if (!StartBidder(rig, round, userName)) {
        if (!g_stop) std::printf("the bidder did not connect:\n%s\n", BidderOutput(round).c_str());
        return false;
    }
    if (!StartTalker(rig, round)) {
        if (!g_stop)
            std::printf("the auctioneer did not connect:\n%s\n", round.talker->Output().c_str());
        return false;
    }
    return true;
}

// murmurd's view of the bidder's sessions after a point of its log: every session that came
// from the bidder's address, when it authenticated and when it was closed (CLOCK_REALTIME
// seconds, from murmurd's time stamps "<W>2026-12-19 12:37:10.123 1 => <5:name(-1)> ...").
struct MurmurSession {
    int id = 0;
    std::optional<double> authenticated{};
    std::optional<double> closed{};
};

std::optional<double> LineTime(const std::string& line) {
    std::tm parts{};
    int milliseconds = 0;
    if (line.size() < 26 || line[0] != '<' ||
        std::sscanf(line.c_str() + 3, "%d-%d-%d %d:%d:%d.%d", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec,
                    &milliseconds) != 7)
        return std::nullopt;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    parts.tm_isdst = -1;
    const time_t seconds = mktime(&parts);
    if (seconds == static_cast<time_t>(-1)) return std::nullopt;
    return static_cast<double>(seconds) + milliseconds / 1000.0;
}

std::vector<MurmurSession> BidderSessions(const std::string& log, size_t from,
                                          const std::string& bidderAddress) {
    std::vector<MurmurSession> sessions;
    for (size_t start = from; start < log.size();) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        start = end + 1;
        const size_t open = line.find("=> <");
        int id = 0;
        if (open == std::string::npos || std::sscanf(line.c_str() + open + 4, "%d:", &id) != 1)
            continue;
        const size_t close = line.find("> ", open + 4);
        if (close == std::string::npos) continue;
        const std::string event = line.substr(close + 2);
        if (event.rfind("New connection: " + bidderAddress + ":", 0) == 0) {
            sessions.push_back({.id = id});
            continue;
        }
        auto session = std::find_if(sessions.begin(), sessions.end(),
                                    [&](const MurmurSession& known) { return known.id == id; });
        if (session == sessions.end()) continue;
        if (event.rfind("Authenticated", 0) == 0 && !session->authenticated)
            session->authenticated = LineTime(line).value_or(0);
        else if (event.rfind("Connection closed", 0) == 0 && !session->closed)
            session->closed = LineTime(line).value_or(0);
    }
    return sessions;
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "restore %+.1f s", seconds);
    return text;
}

void ReadFate(const LaneRound& round, const Rig& rig, double restoreReal, Outcome& outcome) {
    const std::vector<MurmurSession> sessions = BidderSessions(
        round.lane->murmur->Output(), round.murmurLogStart, rig.link.ClientAddress());
    if (sessions.empty()) {
        outcome.fate = "unknown";
        outcome.fateDetail = "murmurd logged no session of the bidder";
        return;
    }
    const MurmurSession& first = sessions.front();
    const auto later = std::find_if(sessions.begin() + 1, sessions.end(),
                                    [](const MurmurSession& s) { return s.authenticated; });
    std::string detail;
    if (first.closed) detail = "murmurd closed it at " + Seconds(*first.closed - restoreReal);
    if (later != sessions.end()) {
        outcome.fate = "reconnected";
        if (!detail.empty()) detail += ", ";
        detail += "a new session at " + Seconds(*later->authenticated - restoreReal);
    } else {
        outcome.fate = first.closed ? "never" : "kept";
    }
    outcome.fateDetail = detail;
}

// Each heard click matched to the mouth click before it, when that came less than a period
// earlier: the ear times and their delays, in microseconds of the recording.
struct HeardClick {
    double earUs;
    double delayUs;
};

std::vector<HeardClick> MatchClicks(const std::vector<double>& mouth,
                                    const std::vector<double>& ear) {
    std::vector<HeardClick> heard;
    for (double earUs : ear) {
        const auto next = std::upper_bound(mouth.begin(), mouth.end(), earUs);
        if (next == mouth.begin()) continue;
        const double delay = earUs - *(next - 1);
        if (delay < kClickPeriodMs * 1000.0) heard.push_back({earUs, delay});
    }
    return heard;
}

// The first heard click at or after `fromUs` that starts kSteadyRun clicks a period apart.
std::optional<size_t> FirstSteady(const std::vector<HeardClick>& heard, double fromUs) {
    for (size_t i = 0; i + kSteadyRun <= heard.size(); ++i) {
        if (heard[i].earUs < fromUs) continue;
        bool steady = true;
        for (size_t k = i + 1; k < i + kSteadyRun && steady; ++k) {
            const double gap = heard[k].earUs - heard[k - 1].earUs;
            steady = std::abs(gap - kClickPeriodMs * 1000.0) <= kSteadyToleranceUs;
        }
        if (steady) return i;
    }
    return std::nullopt;
}

void ReadRecording(const LaneRound& round, double dropAt, double restoreAt, double waitSeconds,
                   Outcome& outcome) {
    std::vector<int16_t> mouth, ear;
    if (!round.played || !DeviceRig::ReadRecording(round.recording, mouth, ear)) return;
    const std::vector<HeardClick> heard =
        MatchClicks(ClickTrain::OnsetTimesUs(mouth), ClickTrain::OnsetTimesUs(ear));
    const double dropUs = (dropAt - round.recordingStart) * 1e6;
    const double restoreUs = (restoreAt - round.recordingStart) * 1e6;
    for (const HeardClick& click : heard) {
        if (click.earUs >= dropUs - kBeforeSeconds * 1e6 && click.earUs < dropUs)
            outcome.before.push_back(click.delayUs / 1000);
    }
    const std::optional<size_t> back = FirstSteady(heard, restoreUs);
    if (back && heard[*back].earUs - restoreUs <= waitSeconds * 1e6) {
        outcome.voiceBackSeconds = (heard[*back].earUs - restoreUs) / 1e6;
        for (size_t i = *back; i < heard.size() && i < *back + kClicksAfter; ++i)
            outcome.after.push_back(heard[i].delayUs / 1000);
    }
    outcome.complete = true;
}

std::string DelayText(const std::vector<double>& delays) {
    if (delays.empty()) return "none";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", ClickTrain::Percentile(delays, 0.5));
    return text;
}

std::string VoiceBackText(const Outcome& outcome, int waitSeconds) {
    if (!outcome.voiceBackSeconds) return "never (" + std::to_string(waitSeconds) + " s waited)";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", *outcome.voiceBackSeconds);
    return text;
}

std::string LargestText(const std::vector<double>& delays) {
    if (delays.empty()) return "none";
    return DelayText({*std::max_element(delays.begin(), delays.end())});
}

// One line per dropout, round and client, in a form kept stable so that runs of different
// builds can be compared line by line.
void PrintOutcome(int dropoutSeconds, int round, const Options& options, const ClientKind& kind,
                  const Outcome& outcome) {
    const std::string fate =
        outcome.fate + (outcome.fateDetail.empty() ? "" : " (" + outcome.fateDetail + ")");
    std::printf(
        "dropout %d s, round %d, %s: voice back %s after the restore; session %s; click delay "
        "before %s, after %s (largest of the first %zu after: %s)\n",
        dropoutSeconds, round, kind.label, VoiceBackText(outcome, options.waitSeconds).c_str(),
        fate.c_str(), DelayText(outcome.before).c_str(), DelayText(outcome.after).c_str(),
        outcome.after.size(), LargestText(outcome.after).c_str());
    std::fflush(stdout);
}

// Plays the click train into every lane's mouth at once while each lane's rig records; drops
// the link `leadSeconds` into the talk for `dropoutSeconds`.
bool PlayThroughDropout(const Rig& rig, std::vector<LaneRound>& rounds, const std::string& clicks,
                        double leadSeconds, int dropoutSeconds, double& dropAt, double& restoreAt,
                        double& restoreReal) {
    for (LaneRound& round : rounds) {
        round.recording = round.stem + ".wav";
        round.recordingStart = BenchProcess::NowSeconds();
        round.recorder = round.lane->devices.StartRecording(round.recording);
        if (!round.recorder) return false;
    }
    SleepUntil(BenchProcess::NowSeconds() + 0.5);
    std::vector<std::thread> players;
    const double talkStart = BenchProcess::NowSeconds();
    for (LaneRound& round : rounds)
        players.emplace_back([&round, &clicks] {
            round.played = round.lane->devices.Play(DeviceRig::kMouth, clicks);
        });
    LinkDropout dropout(rig.link);
    bool dropped = SleepUntil(talkStart + leadSeconds) && dropout.Drop();
    dropAt = BenchProcess::NowSeconds();
    if (dropped) SleepUntil(dropAt + dropoutSeconds);
    const bool restored = dropout.Restore();
    restoreAt = BenchProcess::NowSeconds();
    restoreReal = RealSeconds();
    if (!dropped || !restored) std::printf("the dropout failed:\n%s\n", dropout.Output().c_str());
    // Each player ends with its train (the wait and the tail after the restore).
    for (std::thread& player : players) player.join();
    for (LaneRound& round : rounds) DeviceRig::StopRecording(round.recorder);
    return dropped && restored && !g_stop;
}

struct Row {
    int dropoutSeconds = 0;
    const ClientKind* kind = nullptr;
    std::vector<Outcome> outcomes{};
};

// One round of one dropout for every lane at once: fresh clients, one click train, one dropout.
bool RunRound(Rig& rig, const Options& options, int dropoutSeconds, int roundNumber,
              std::mt19937& random, std::vector<Row>& rows) {
    std::vector<LaneRound> rounds(rig.lanes.size());
    for (size_t i = 0; i < rig.lanes.size(); ++i) {
        rounds[i].lane = rig.lanes[i].get();
        const std::string tag = std::to_string(dropoutSeconds) + "s-" +
                                std::to_string(roundNumber) + "-" + rig.lanes[i]->kind->word;
        rounds[i].stem = rig.folder + "/" + tag;
        if (!ConnectLane(rig, rounds[i], "bidder-" + tag)) {
            for (LaneRound& round : rounds) StopClients(round);
            return false;
        }
    }
    const double lead =
        kLeadMinSeconds + std::uniform_real_distribution<double>(0, kLeadSpreadSeconds)(random);
    const double trainSeconds = lead + dropoutSeconds + options.waitSeconds + kTailSeconds;
    const std::string clicks = rig.folder + "/clicks-" + std::to_string(dropoutSeconds) + ".wav";
    const int clickCount = static_cast<int>(trainSeconds * 1000 / kClickPeriodMs) + 1;
    if (!SleepUntil(BenchProcess::NowSeconds() + kSettleSeconds) ||
        !ClickTrain(clickCount, kClickPeriodMs).WriteWave(clicks))
        return false;
    double dropAt = 0, restoreAt = 0, restoreReal = 0;
    const bool played = PlayThroughDropout(rig, rounds, clicks, lead, dropoutSeconds, dropAt,
                                           restoreAt, restoreReal);
    for (size_t i = 0; i < rounds.size() && played; ++i) {
        Outcome outcome;
        // Read before the clients stop, whose own ends murmurd logs too.
        ReadFate(rounds[i], rig, restoreReal, outcome);
        ReadRecording(rounds[i], dropAt, restoreAt, options.waitSeconds, outcome);
        PrintOutcome(dropoutSeconds, roundNumber, options, *rounds[i].lane->kind, outcome);
        auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& known) {
            return known.dropoutSeconds == dropoutSeconds && known.kind == rounds[i].lane->kind;
        });
        if (row == rows.end())
            row = rows.insert(rows.end(),
                              {.dropoutSeconds = dropoutSeconds, .kind = rounds[i].lane->kind});
        row->outcomes.push_back(outcome);
    }
    for (LaneRound& round : rounds) StopClients(round);
    return played;
}

std::string Joined(const std::vector<Outcome>& outcomes,
                   const std::function<std::string(const Outcome&)>& text) {
    std::string joined;
    for (const Outcome& outcome : outcomes) joined += (joined.empty() ? "" : "; ") + text(outcome);
    return joined;
}

void PrintTable(const Options& options, const std::vector<Row>& rows) {
    std::printf(
        "\n| dropout | client | voice back after the restore | session | click delay before | "
        "after |\n|---|---|---|---|---|---|\n");
    for (const Row& row : rows) {
        std::printf(
            "| %d s | %s | %s | %s | %s | %s |\n", row.dropoutSeconds, row.kind->label,
            Joined(row.outcomes,
                   [&](const Outcome& o) { return VoiceBackText(o, options.waitSeconds); })
                .c_str(),
            Joined(row.outcomes, [](const Outcome& o) { return o.fate; }).c_str(),
            Joined(row.outcomes, [](const Outcome& o) { return DelayText(o.before); }).c_str(),
            Joined(row.outcomes, [](const Outcome& o) { return DelayText(o.after); }).c_str());
    }
}

bool StartRig(Rig& rig, const Options& options) {
    if (rig.folder.empty() || !rig.link.Start()) {
        std::printf("the link did not start:\n%s\n", rig.link.Output().c_str());
        return false;
    }
    for (const ClientKind& kind : kClientKinds) {
        if (options.clients != "both" && options.clients != kind.word) continue;
        auto lane = std::make_unique<Lane>();
        lane->kind = &kind;
        lane->murmur = std::make_unique<MurmurServer>(
            MurmurServer::SOptions{.host = rig.link.ServerAddress(),
                                   .argvPrefix = rig.link.ExecPrefix(LossyLink::ESide::Server)});
        if (!lane->devices.Start()) {
            std::printf("the device rig did not start:\n%s\n", lane->devices.Output().c_str());
            return false;
        }
        if (!lane->murmur->Start()) {
            std::printf("murmurd did not start in the server namespace:\n%s\n",
                        lane->murmur->Output().c_str());
            return false;
        }
        rig.lanes.push_back(std::move(lane));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return 2;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    if (geteuid() != 0) {
        std::printf("dropout_bench needs root (network namespaces, taps, nftables)\n");
        return 1;
    }
    if (options.clients != "ours" && !MumbleClientRun::InstallIfMissing()) {
        std::printf("Debian's mumble is not installed and could not be\n");
        return 1;
    }
    Rig rig;
    if (!StartRig(rig, options)) return 1;
    std::printf(
        "%d rounds per dropout, a click every %d ms, the dropout %g-%g s into the talk, "
        "%d s waited after the restore; %u cores\n",
        options.rounds, kClickPeriodMs, kLeadMinSeconds, kLeadMinSeconds + kLeadSpreadSeconds,
        options.waitSeconds, std::thread::hardware_concurrency());
    std::fflush(stdout);
    std::mt19937 random(std::random_device{}());
    std::vector<Row> rows;
    bool failed = false;
    for (const std::string& dropout : options.dropouts) {
        for (int round = 1; round <= options.rounds && !g_stop; ++round) {
            if (!RunRound(rig, options, std::stoi(dropout), round, random, rows)) {
                std::printf("dropout %s s, round %d: no figures\n", dropout.c_str(), round);
                failed = true;
            }
        }
    }
    PrintTable(options, rows);
    if (g_stop) std::printf("interrupted\n");
    return failed || g_stop ? 1 : 0;
}
