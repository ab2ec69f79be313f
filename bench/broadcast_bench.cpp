// The auctioneer's broadcast at auction size: three murmur servers A, B and C
// on loopback, the real program (test build, under Xvfb) talking a click train
// on A with relays for B and C, and command-line bidders on every server.
//
// How to run (not run by ctest; about 2 to 3 minutes with the defaults):
//   build/bench/broadcast_bench [--listeners N] [--clicks N] [--frame-ms 10|20]
// --listeners: zelto-listen bidders per server (default 50, so 150 processes),
// each recording what it hears; --clicks: length of the talk (a click every
// 300 ms, default 100). Prints the share of bidders that heard the broadcast,
// mouth-to-ear latency per server (median, p99; each server's mouth is the
// capture of the process talking into it: the client for A, its relay for B
// and C), the spread of the medians, and CPU and peak memory (VmHWM) of the
// client and of one relay. Prints figures only.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchOptions.h"
#include "BenchProcess.h"
#include "BroadcastRig.h"
#include "ClickTrain.h"
#include "GuiTestSupport.h"
#include "MurmurServer.h"

using namespace gui_test;

namespace {

constexpr int kStartMs = 60000;
constexpr int kListenerBatch = 10;
// A bidder counts as reached when it heard at least this share of the clicks.
constexpr double kReachedShare = 0.9;

struct Options {
    int listeners = 50;
    int clicks = 100;
    std::vector<int> frameMs;  // empty: the library's default
};

bool ParseOptions(int argc, char** argv, Options& options) {
    BenchOptions parser("broadcast_bench");
    parser.AddNumber("--listeners", options.listeners, 1, 200);
    parser.AddNumber("--clicks", options.clicks, 10, 10000);
    parser.AddFrameLengths(options.frameMs, false);
    return parser.Parse(argc, argv);
}

struct Server {
    std::string name;
    std::unique_ptr<MurmurServer> murmur;
    std::string captureTimes;  // of the process talking into this server
    std::vector<std::unique_ptr<BenchProcess>> listeners;
    std::vector<std::string> recordings;  // one per listener
};

bool StartListeners(Server& server, int count, const std::string& folder,
                    const std::vector<std::string>& env) {
    for (int first = 0; first < count; first += kListenerBatch) {
        const int end = std::min(count, first + kListenerBatch);
        for (int i = first; i < end; ++i) {
            const std::string stem = folder + "/" + server.name + "-" + std::to_string(i);
            auto listener = std::make_unique<BenchProcess>();
            if (!listener->Start(
                    {ZELTO_LISTEN_PATH, "--host", "127.0.0.1", "--port",
                     std::to_string(server.murmur->Port()), "--password", server.murmur->Password(),
                     "--seconds", "3600", "--interval", "5", "--record", stem + ".wav"},
                    env, stem + ".txt"))
                return false;
            server.listeners.push_back(std::move(listener));
            server.recordings.push_back(stem + ".wav");
        }
        for (int i = first; i < end; ++i) {
            if (!server.listeners[i]->WaitForOutput("clients online", kStartMs)) {
                std::printf("listener %s-%d did not connect: %s\n", server.name.c_str(), i,
                            server.listeners[i]->Output().c_str());
                return false;
            }
        }
    }
    return true;
}

// CPU seconds of all listeners together.
double ListenersCpu(const std::vector<Server>& servers) {
    double seconds = 0;
    for (const Server& server : servers)
        for (const auto& listener : server.listeners)
            seconds += std::max(0.0, BenchProcess::CpuSeconds(listener->Pid()));
    return seconds;
}

struct Usage {
    double cpuPerSecond = 0;
    long peakKb = 0;
};

// heardUntil: when the bidders stopped recording (a relay talks on for a moment after the stop).
void PrintServerFigures(const Server& server, const ClickTrain& train, double heardUntil,
                        std::vector<double>& medians, int& reached, int& total) {
    std::vector<double> mouth = train.MouthTimes(server.captureTimes);
    const double lastUs = (heardUntil - ClickTrain::kPeriodMs / 1000.0) * 1e6;
    std::erase_if(mouth, [&](double us) { return us > lastUs; });
    std::vector<double> all;
    int reachedHere = 0;
    for (const std::string& recording : server.recordings) {
        const std::vector<double> latencies =
            ClickTrain::Latencies(mouth, ClickTrain::EarTimes(recording));
        if (!mouth.empty() && latencies.size() >= kReachedShare * static_cast<double>(mouth.size()))
            ++reachedHere;
        all.insert(all.end(), latencies.begin(), latencies.end());
    }
    reached += reachedHere;
    total += static_cast<int>(server.listeners.size());
    const double median = ClickTrain::Percentile(all, 0.5);
    if (!all.empty()) medians.push_back(median);
    std::printf(
        "server %s: %d of %zu bidders reached; clicks talked %zu, heard %zu in all; latency median "
        "%.1f ms, "
        "p99 %.1f ms, max %.1f ms\n",
        server.name.c_str(), reachedHere, server.listeners.size(), mouth.size(), all.size(), median,
        ClickTrain::Percentile(all, 0.99), ClickTrain::Percentile(all, 1));
}

int Run(const Options& options) {
    std::vector<Server> servers(3);
    const char* names[] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i) {
        servers[i].name = names[i];
        servers[i].murmur = std::make_unique<MurmurServer>(
            MurmurServer::SOptions{.maxUsers = options.listeners + 10});
        if (!servers[i].murmur->Start()) {
            std::printf("murmurd %s did not start: %s\n", names[i],
                        servers[i].murmur->Output().c_str());
            return 1;
        }
    }
    std::vector<std::string> env;
    if (!options.frameMs.empty())
        env.push_back("ZELTO_VOICE_FRAME_MS=" + std::to_string(options.frameMs[0]));
    const ClickTrain train(options.clicks);
    BroadcastRig::Auctioneer auctioneer;
    if (!BroadcastRig::StartAuctioneer(
            auctioneer, {servers[0].murmur.get(), servers[1].murmur.get(), servers[2].murmur.get()},
            train, env))
        return 1;
    for (int i = 0; i < 3; ++i) servers[i].captureTimes = auctioneer.captureTimes[i];
    const ClientFolder& folder = *auctioneer.folder;
    ClientProcess& client = auctioneer.client;
    const XvfbServer& xvfb = auctioneer.xvfb;
    const double setUp = BenchProcess::NowSeconds();
    for (Server& server : servers) {
        if (!StartListeners(server, options.listeners, folder.Path(), env)) return 1;
    }
    std::printf("%d bidders connected in %.1f s\n", 3 * options.listeners,
                BenchProcess::NowSeconds() - setUp);

    if (!BroadcastRig::StartTalking(xvfb.Display(), client)) return 1;
    const double talkStart = BenchProcess::NowSeconds();
    pid_t relay = -1;
    WaitUntil(
        [&] {
            relay = BroadcastRig::FindRelay(folder, client.Pid(), servers[1].murmur->Port());
            return relay > 0 && BroadcastRig::HasBlocks(servers[1].captureTimes) &&
                   BroadcastRig::HasBlocks(servers[2].captureTimes);
        },
        kStartMs);
    std::printf("relays talking %.1f s after the start (relay B pid %d)\n",
                BenchProcess::NowSeconds() - talkStart, relay);
    BenchProcess::SleepSeconds(1.0);
    const double start = BenchProcess::NowSeconds();
    const double clientCpu = BenchProcess::CpuSeconds(client.Pid()),
                 relayCpu = BenchProcess::CpuSeconds(relay);
    const double listenersCpu = ListenersCpu(servers);
    BenchProcess::SleepSeconds(options.clicks * ClickTrain::kPeriodMs / 1000.0);
    const double wall = BenchProcess::NowSeconds() - start;
    const Usage clientUsage{(BenchProcess::CpuSeconds(client.Pid()) - clientCpu) / wall,
                            BenchProcess::PeakMemoryKb(client.Pid())};
    const Usage relayUsage{(BenchProcess::CpuSeconds(relay) - relayCpu) / wall,
                           BenchProcess::PeakMemoryKb(relay)};
    const double listenersPerSecond = (ListenersCpu(servers) - listenersCpu) / wall;
    const std::string load = ReadFile("/proc/loadavg");

    BroadcastRig::StopTalking(xvfb.Display(), client);
    BenchProcess::SleepSeconds(1.0);  // the last clicks still on their way
    const double heardUntil = BenchProcess::NowSeconds();
    for (Server& server : servers)
        for (auto& listener : server.listeners) listener->RequestStop();
    for (Server& server : servers)
        for (auto& listener : server.listeners) listener->WaitStopped(10000);

    std::printf("frames %s; %d bidders per server; talk of %d clicks, one every %d ms\n",
                options.frameMs.empty() ? "library default"
                                        : (std::to_string(options.frameMs[0]) + " ms").c_str(),
                options.listeners, options.clicks, ClickTrain::kPeriodMs);
    std::vector<double> medians;
    int reached = 0, total = 0;
    for (const Server& server : servers)
        PrintServerFigures(server, train, heardUntil, medians, reached, total);
    double low = medians.empty() ? 0 : medians[0], high = low;
    for (double median : medians) low = std::min(low, median), high = std::max(high, median);
    std::printf("bidders reached (heard >= %.0f%% of the clicks): %d of %d (%.1f%%)\n",
                kReachedShare * 100, reached, total, total ? 100.0 * reached / total : 0.0);
    std::printf("spread of the servers' median latencies: %.1f ms\n", high - low);
    std::printf(
        "client (auctioneer, on A): CPU %.1f ms per second of talking, peak memory %.1f MiB\n",
        clientUsage.cpuPerSecond * 1000, clientUsage.peakKb / 1024.0);
    std::printf("relay (B): CPU %.1f ms per second of talking, peak memory %.1f MiB\n",
                relayUsage.cpuPerSecond * 1000, relayUsage.peakKb / 1024.0);
    // All processes share this machine: the bidders' load shows in the latency.
    std::printf(
        "bidders: CPU %.1f ms per second each, %.2f cores in all; load average at the end of the "
        "talk: %s",
        listenersPerSecond * 1000 / total, listenersPerSecond, load.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return 2;
    return Run(options);
}
