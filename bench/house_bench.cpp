// The auction house at full size: ten murmur servers on loopback, the real program (test build,
// under Xvfb) talking a click train on the first with relays for the other nine, and on every
// server one load listener process holding all its bidders (zelto-listen --sessions).
//
// How to run (not run by ctest; about 2 minutes with the defaults):
//   build/bench/house_bench [--servers N] [--bidders N] [--clicks N] [--frame-ms 10|20]
//                           [--microphone pulse|file] [--speaker pulse|null]
// --servers: 1..10 (default 10); --bidders: per server (default 100); --clicks: length of the
// talk (a click every 300 ms, default 100). A bidder is reached when it received packets for at
// least 90 % of the talk. Every tenth bidder decodes; its ear is the arrival of the packet that
// carries a click onset (as a speaker that plays at once would play it).
//
// --microphone pulse (the default, what users run): a private PulseAudio server (DesktopSound.h)
// whose default source hears the click train is the microphone of the client and its relays;
// the servers' arrivals are compared with each other (the first server's bidders are the
// reference), since the capture has no block times. --microphone file: every talking process
// plays the click train from a wave file and logs its capture block times, and each server's
// mouth is the capture of the process talking into it (the client on the first, a relay on the
// others). --speaker pulse (the default) gives the programs that server's default sink as their
// sound output, as on a desktop; null discards it.
//
// `--servers 1 --bidders 1` gives the single-listener figure of the same reckoning. Prints
// bidders reached, latency per server and the spread of the medians, and CPU (per second of
// talking) and memory (proportional set size of each process tree) of the client, of every
// relay, of every murmurd and of the sound server. Prints figures only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BenchOptions.h"
#include "BenchProcess.h"
#include "BroadcastRig.h"
#include "ClickTrain.h"
#include "DesktopSound.h"
#include "GuiTestSupport.h"
#include "MurmurServer.h"
#include "platform/CProfileFile.h"
#include "voice/CRelayControlFile.h"

using namespace gui_test;

namespace {

constexpr int kStartMs = 60000;
constexpr int kEstablishMs = 180000;
constexpr double kReachedShare = 0.9;
constexpr int kDecodeEvery = 10;
// The voice played into a PulseAudio microphone outlasts the talk by this much (the relays'
// start and the last clicks on their way).
constexpr int kSpareClicks = 200;
constexpr double kSoundBaselineSeconds = 3.0;

struct Options {
    int servers = 10;
    int bidders = 100;
    int clicks = 100;
    std::vector<int> frameMs = {10};
    std::string microphone = "pulse";
    std::string speaker = "pulse";
    bool PulseMicrophone() const { return microphone == "pulse"; }
    bool PulseSpeaker() const { return speaker == "pulse"; }
};

bool ParseOptions(int argc, char** argv, Options& options) {
    BenchOptions parser("house_bench");
    parser.AddNumber("--servers", options.servers, 1, 10);
    parser.AddNumber("--bidders", options.bidders, 1, 1000);
    parser.AddNumber("--clicks", options.clicks, 10, 10000);
    parser.AddFrameLengths(options.frameMs, false);
    parser.AddWord("--microphone", options.microphone, {"pulse", "file"});
    parser.AddWord("--speaker", options.speaker, {"pulse", "null"});
    return parser.Parse(argc, argv);
}

struct Server {
    std::unique_ptr<MurmurServer> murmur;
    std::string captureTimes;  // of the process talking into this server
    std::unique_ptr<BenchProcess> bidders;
    std::string onsets;
    pid_t talker = -1;  // the client or the relay
    pid_t murmurPid = -1;
};

bool StartBidders(Server& server, int index, int count, const std::string& folder,
                  const std::vector<std::string>& env) {
    const std::string stem = folder + "/bidders-" + std::to_string(index);
    server.onsets = stem + ".onsets";
    server.bidders = std::make_unique<BenchProcess>();
    return server.bidders->Start(
        {ZELTO_LISTEN_PATH, "--host", "127.0.0.1", "--port", std::to_string(server.murmur->Port()),
         "--seconds", "3600", "--interval", "2", "--sessions", std::to_string(count),
         "--decode-every", std::to_string(kDecodeEvery), "--onsets", server.onsets},
        env, stem + ".txt");
}

// "session I packets N gap_ms G" lines of a load listener's output: packets by session.
std::vector<long> PacketsPerSession(const std::string& output) {
    std::vector<long> packets;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        long session = 0, count = 0;
        if (std::sscanf(line.c_str(), "session %ld packets %ld", &session, &count) == 2)
            packets.push_back(count);
    }
    return packets;
}

std::map<long, std::vector<double>> OnsetsBySession(const std::string& path) {
    std::map<long, std::vector<double>> onsets;
    std::ifstream file(path);
    long session = 0;
    double us = 0;
    while (file >> session >> us) onsets[session].push_back(us);
    return onsets;
}

struct TalkSpan {
    double start = 0;       // the talk button pressed
    double seconds = 0;     // of the measured talk
    double heardUntil = 0;  // the bidders stopped
    bool Holds(double us) const {
        return us >= start * 1e6 && us <= (heardUntil - ClickTrain::kPeriodMs / 1000.0) * 1e6;
    }
};

// Milliseconds from the nearest onset in `reference` (sorted) to each onset in `ear`, where one
// lies within half a click period.
std::vector<double> ArrivalOffsets(const std::vector<double>& reference,
                                   const std::vector<double>& ear) {
    constexpr double kHalfPeriodUs = ClickTrain::kPeriodMs * 1000.0 / 2;
    std::vector<double> offsets;
    for (double us : ear) {
        const auto next = std::lower_bound(reference.begin(), reference.end(), us);
        double best = kHalfPeriodUs;
        if (next != reference.end()) best = *next - us;
        if (next != reference.begin() && us - *(next - 1) < std::abs(best)) best = *(next - 1) - us;
        if (std::abs(best) < kHalfPeriodUs) offsets.push_back(-best / 1000.0);
    }
    return offsets;
}

// With a PulseAudio microphone: when each click reached the first server, the median over its
// decoding bidders (a load listener serves its sessions one after the other).
std::vector<double> ReferenceArrivals(const Server& first, const TalkSpan& talk) {
    std::vector<double> all;
    for (const auto& [session, ear] : OnsetsBySession(first.onsets)) {
        for (double us : ear) {
            if (talk.Holds(us)) all.push_back(us);
        }
    }
    std::sort(all.begin(), all.end());
    std::vector<double> reference;
    for (size_t begin = 0; begin < all.size();) {
        size_t end = begin + 1;
        while (end < all.size() && all[end] - all[end - 1] < ClickTrain::kPeriodMs * 1000.0 / 2)
            ++end;
        reference.push_back(all[begin + (end - begin) / 2]);
        begin = end;
    }
    return reference;
}

// Mouth to ear from the capture block times, or, with `reference`, the arrival after it.
std::vector<double> ServerLatencies(const Server& server, const ClickTrain& train,
                                    const TalkSpan& talk, const std::vector<double>* reference) {
    std::vector<double> mouth;
    if (!reference) {
        mouth = train.MouthTimes(server.captureTimes);
        std::erase_if(mouth, [&](double us) { return !talk.Holds(us); });
    }
    std::vector<double> all;
    for (const auto& [session, ear] : OnsetsBySession(server.onsets)) {
        const std::vector<double> latencies =
            reference ? ArrivalOffsets(*reference, ear) : ClickTrain::Latencies(mouth, ear);
        all.insert(all.end(), latencies.begin(), latencies.end());
    }
    return all;
}

void PrintServer(int index, const Server& server, const ClickTrain& train, const TalkSpan& talk,
                 int frameMs, const std::vector<double>* reference, std::vector<double>& medians,
                 int& reached, int& total) {
    const std::vector<long> packets = PacketsPerSession(server.bidders->Output());
    const double needed = kReachedShare * talk.seconds * 1000.0 / frameMs;
    int reachedHere = 0;
    for (long count : packets) reachedHere += count >= needed ? 1 : 0;
    const std::vector<double> all = ServerLatencies(server, train, talk, reference);
    reached += reachedHere;
    total += static_cast<int>(packets.size());
    const double median = ClickTrain::Percentile(all, 0.5);
    if (!all.empty()) medians.push_back(median);
    std::printf(
        "server %d: %d of %zu bidders reached; clicks heard by the decoding bidders %zu; %s "
        "median %.1f ms, p99 %.1f ms, max %.1f ms\n",
        index, reachedHere, packets.size(), all.size(),
        reference ? "arrival after the first server's bidders:" : "latency", median,
        ClickTrain::Percentile(all, 0.99), ClickTrain::Percentile(all, 1));
}

// Whether the process talking into `slot` has begun: capture block times from a file
// microphone, else the relay's report that it is online. A relay that sends the client's voice
// feed captures nothing itself: its report tells, and its mouth is the client's capture.
bool Talking(Server& server, const Server& first, const ClientFolder& folder, int slot,
             bool fileMicrophone) {
    if (fileMicrophone && BroadcastRig::HasBlocks(server.captureTimes)) return true;
    const bool online =
        platform::CProfileFile::GetString(folder.RelayControlPath(), "config",
                                          voice::CRelayControlFile::StatusKey(slot), "") == "0";
    if (!online || !fileMicrophone) return online;
    if (!BroadcastRig::HasBlocks(first.captureTimes)) return false;
    server.captureTimes = first.captureTimes;
    return true;
}

// CPU seconds of the sound server, when there is one.
double SoundCpuSeconds(const std::unique_ptr<DesktopSound>& sound) {
    return sound ? BenchProcess::CpuSeconds(sound->ServerPid()) : 0;
}

int Run(const Options& options) {
    std::vector<Server> servers(static_cast<size_t>(options.servers));
    for (Server& server : servers) {
        server.murmur = std::make_unique<MurmurServer>(
            MurmurServer::SOptions{.maxUsers = options.bidders + 10});
        if (!server.murmur->Start()) {
            std::printf("murmurd did not start: %s\n", server.murmur->Output().c_str());
            return 1;
        }
        const std::vector<pid_t> pids =
            BenchProcess::FindByCommandLine(server.murmur->Folder() + "/murmur.ini");
        server.murmurPid = pids.empty() ? -1 : pids.front();
    }
    std::vector<std::string> env = {"ZELTO_VOICE_PASSWORD=" + servers[0].murmur->Password()};
    env.push_back("ZELTO_VOICE_FRAME_MS=" + std::to_string(options.frameMs[0]));
    const ClickTrain train(options.clicks);
    std::unique_ptr<DesktopSound> sound;
    std::vector<std::string> clientEnv = env;
    double soundIdle = 0;
    if (options.PulseMicrophone() || options.PulseSpeaker()) {
        sound = std::make_unique<DesktopSound>();
        if (!sound->Start()) return 1;
        if (options.PulseMicrophone() &&
            !sound->StartVoice(ClickTrain(options.clicks + kSpareClicks)))
            return 1;
        // The server's own cost before any program uses it: the voice's player alone.
        const double before = SoundCpuSeconds(sound);
        BenchProcess::SleepSeconds(kSoundBaselineSeconds);
        soundIdle = (SoundCpuSeconds(sound) - before) / kSoundBaselineSeconds;
        const std::vector<std::string> pulse = sound->ClientEnvironment(options.PulseSpeaker());
        clientEnv.insert(clientEnv.end(), pulse.begin(), pulse.end());
    }
    BroadcastRig::Auctioneer auctioneer;
    std::vector<const MurmurServer*> murmurs;
    for (const Server& server : servers) murmurs.push_back(server.murmur.get());
    if (!BroadcastRig::StartAuctioneer(auctioneer, murmurs, train, clientEnv,
                                       !options.PulseMicrophone()))
        return 1;
    for (size_t i = 0; i < servers.size(); ++i)
        servers[i].captureTimes = auctioneer.captureTimes[i];
    const ClientFolder& folder = *auctioneer.folder;
    ClientProcess& client = auctioneer.client;
    const XvfbServer& xvfb = auctioneer.xvfb;
    const double setUp = BenchProcess::NowSeconds();
    // Server by server: a thousand sessions connecting at once on a crowded machine outlast their
    // connect timeout, and a load listener does not try them again.
    const std::string all = "sessions established: " + std::to_string(options.bidders) + " of ";
    int established = 0;
    for (size_t i = 0; i < servers.size(); ++i) {
        if (!StartBidders(servers[i], static_cast<int>(i), options.bidders, folder.Path(), env))
            return 1;
        established += servers[i].bidders->WaitForOutput(all, kEstablishMs) ? 1 : 0;
    }
    std::printf("%d servers x %d bidders: %d load listeners fully connected in %.1f s\n",
                options.servers, options.bidders, established, BenchProcess::NowSeconds() - setUp);

    // The voice starts afresh with the talk, so that it outlasts the talk however long the set-up
    // took.
    if (options.PulseMicrophone()) {
        sound->StopVoice();
        if (!sound->StartVoice(ClickTrain(options.clicks + kSpareClicks))) return 1;
    }
    if (!BroadcastRig::StartTalking(xvfb.Display(), client)) return 1;
    const double talkStart = BenchProcess::NowSeconds();
    servers[0].talker = client.Pid();
    WaitUntil(
        [&] {
            bool ready = true;
            for (size_t i = 1; i < servers.size(); ++i) {
                servers[i].talker =
                    BroadcastRig::FindRelay(folder, client.Pid(), servers[i].murmur->Port());
                ready = ready && servers[i].talker > 0 &&
                        Talking(servers[i], servers[0], folder, static_cast<int>(i),
                                !options.PulseMicrophone());
            }
            return ready;
        },
        kStartMs);
    std::printf("relays talking %.1f s after the start\n", BenchProcess::NowSeconds() - talkStart);
    BenchProcess::SleepSeconds(1.0);

    // The relays are the client's children: its own figures leave them out.
    std::vector<pid_t> relays;
    for (size_t i = 1; i < servers.size(); ++i) relays.push_back(servers[i].talker);
    const double start = BenchProcess::NowSeconds();
    std::vector<double> cpuBefore, murmurBefore;
    for (const Server& server : servers) {
        cpuBefore.push_back(BenchProcess::TreeCpuSeconds(server.talker, relays));
        murmurBefore.push_back(BenchProcess::CpuSeconds(server.murmurPid));
    }
    const double soundBefore = SoundCpuSeconds(sound);
    const double talkSeconds = options.clicks * ClickTrain::kPeriodMs / 1000.0;
    BenchProcess::SleepSeconds(talkSeconds);
    const double wall = BenchProcess::NowSeconds() - start;
    std::vector<double> cpu, murmurCpu;
    std::vector<long> pss, murmurPss;
    for (size_t i = 0; i < servers.size(); ++i) {
        cpu.push_back((BenchProcess::TreeCpuSeconds(servers[i].talker, relays) - cpuBefore[i]) /
                      wall);
        murmurCpu.push_back((BenchProcess::CpuSeconds(servers[i].murmurPid) - murmurBefore[i]) /
                            wall);
        pss.push_back(BenchProcess::TreePssKb(servers[i].talker, relays));
        murmurPss.push_back(BenchProcess::TreePssKb(servers[i].murmurPid));
    }
    const double soundCpu = (SoundCpuSeconds(sound) - soundBefore) / wall;
    const long soundPss = sound ? BenchProcess::TreePssKb(sound->ServerPid()) : 0;
    const bool voiceLasted = !options.PulseMicrophone() || sound->VoicePlaying();
    const std::string load = ReadFile("/proc/loadavg");

    BroadcastRig::StopTalking(xvfb.Display(), client);
    BenchProcess::SleepSeconds(1.0);  // the last clicks still on their way
    const TalkSpan span{talkStart, talkSeconds, BenchProcess::NowSeconds()};
    for (Server& server : servers) server.bidders->RequestStop();
    for (Server& server : servers) server.bidders->WaitStopped(60000);
    if (sound) sound->StopVoice();

    std::printf(
        "frames %d ms; microphone %s, speaker %s; %d bidders per server, every %dth decoding; "
        "talk of %d clicks, one every %d ms\n",
        options.frameMs[0], options.microphone.c_str(), options.speaker.c_str(), options.bidders,
        kDecodeEvery, options.clicks, ClickTrain::kPeriodMs);
    if (!voiceLasted) std::printf("the microphone's voice ended before the talk: figures void\n");
    const std::vector<double> reference = ReferenceArrivals(servers[0], span);
    std::vector<double> medians;
    int reached = 0, total = 0;
    for (size_t i = 0; i < servers.size(); ++i)
        PrintServer(static_cast<int>(i), servers[i], train, span, options.frameMs[0],
                    options.PulseMicrophone() ? &reference : nullptr, medians, reached, total);
    double low = medians.empty() ? 0 : medians[0], high = low;
    for (double median : medians) low = std::min(low, median), high = std::max(high, median);
    std::printf("bidders reached: %d of %d\n", reached, total);
    std::printf("spread of the servers' median latencies: %.1f ms\n", high - low);
    double talkersCpu = 0;
    long talkersPss = 0;
    for (size_t i = 0; i < servers.size(); ++i) {
        std::printf(
            "%s %zu: CPU %.1f ms per second, memory (PSS of its process tree) %.1f MiB; murmurd: "
            "CPU %.1f ms "
            "per second, %.1f MiB\n",
            i == 0 ? "client (auctioneer), server" : "relay, server", i, cpu[i] * 1000,
            pss[i] / 1024.0, murmurCpu[i] * 1000, murmurPss[i] / 1024.0);
        talkersCpu += cpu[i];
        talkersPss += pss[i];
    }
    std::printf("auctioneer and relays together: %.1f %% of one core, %.1f MiB\n", talkersCpu * 100,
                talkersPss / 1024.0);
    if (sound) {
        std::printf(
            "sound server (pulseaudio): CPU %.1f ms per second while talking, %.1f before the "
            "client started (the microphone's voice alone), %.1f MiB\n",
            soundCpu * 1000, soundIdle * 1000, soundPss / 1024.0);
        std::printf(
            "auctioneer, relays and the sound server's share (talking less before): %.1f %% of "
            "one core\n",
            (talkersCpu + soundCpu - soundIdle) * 100);
    }
    std::printf("load average at the end of the talk (all on this machine): %s", load.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return 2;
    return Run(options);
}
