// The soak run behind tools/soak.sh: a viewer and a talking auctioneer on
// voice server 0, the auctioneer's relays on servers 1 and 2, every server
// restarted at a fixed period. Every client process is sampled from /proc;
// at the end a table and a verdict: memory flat, no thread or descriptor growth.
//
//   zelto_soak [--minutes 30] [--restart-minutes 5] [--sample-seconds 10]
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "MurmurServer.h"
#include "ProcessStats.h"
#include "ToneSignal.h"

using namespace gui_test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kStartMs = 60000;
// After a restart the connections need three silent cycles and the
// reconnect: samples this long after one show the settled state.
constexpr double kSettleSeconds = 40;

struct Settings {
    double minutes = 30;
    double restartMinutes = 5;
    int sampleSeconds = 10;
};

struct Sample {
    double at = 0;  // seconds since the start of the soak
    bool settled = false;
    std::map<std::string, ProcessStats> stats;  // by process name; a missing name has died
};

std::optional<Settings> ParseArguments(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        const double value = std::atof(argv[i + 1]);
        if (value <= 0) return std::nullopt;
        if (std::strcmp(argv[i], "--minutes") == 0)
            settings.minutes = value;
        else if (std::strcmp(argv[i], "--restart-minutes") == 0)
            settings.restartMinutes = value;
        else if (std::strcmp(argv[i], "--sample-seconds") == 0)
            settings.sampleSeconds = static_cast<int>(value);
        else
            return std::nullopt;
    }
    if (argc % 2 == 0) return std::nullopt;
    return settings;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The soak's processes: the two clients and the relays of the auctioneer.
class Scenario {
public:
    bool Start(std::string& why);
    void RestartServers();
    std::map<std::string, pid_t> Processes() const;
    bool ViewerOnLine() const;

private:
    bool StartAuctioneer(std::string& why);

    XvfbServer m_Xvfb;
    MurmurServer m_Servers[3];
    std::unique_ptr<AuctionSite> m_pSite;
    std::unique_ptr<ClientFolder> m_pAuctioneerFolder, m_pViewerFolder;
    ClientProcess m_Auctioneer, m_Viewer;
    std::map<std::string, pid_t> m_Relays;
};

bool Scenario::Start(std::string& why) {
    if (!m_Xvfb.Start()) return why = "Xvfb did not start", false;
    std::vector<AuctionSite::SServerItem> list;
    for (MurmurServer& server : m_Servers) {
        if (!server.Start()) return why = "murmur: " + server.Output(), false;
        list.push_back({"127.0.0.1", std::to_string(server.Port()), "1"});
    }
    m_pSite = std::make_unique<AuctionSite>(
        AuctionSite::SOptions{.voicePort = m_Servers[0].Port(),
                              .voicePassword = m_Servers[0].Password(),
                              .servers = list});
    m_pAuctioneerFolder = std::make_unique<ClientFolder>(m_pSite->ConfigIni(), "soak");
    m_pViewerFolder = std::make_unique<ClientFolder>(m_pSite->ConfigIni(), "soak");
    if (!m_pSite->Ready() || !m_pAuctioneerFolder->Ready() || !m_pViewerFolder->Ready()) {
        return why = "site or client folders not ready", false;
    }
    if (!StartAuctioneer(why)) return false;
    if (!m_Viewer.Start(*m_pViewerFolder, m_Xvfb.Display(), {}, "") ||
        !WaitForPaneText(m_Viewer.Pid(), 2, "OnLine(num：", kStartMs)) {
        return why = "viewer not on line: " + m_Viewer.Output(), false;
    }
    return true;
}

// The auctioneer talks a looping tone; its button is pressed before the
// viewer's window can cover it.
bool Scenario::StartAuctioneer(std::string& why) {
    const std::string tone = m_pAuctioneerFolder->Path() + "/tone.wav";
    if (!tone_signal::WriteSignalWave(tone, 2) ||
        !m_Auctioneer.Start(*m_pAuctioneerFolder, m_Xvfb.Display(), {}, "text:talk-secret,ok",
                            {"ZELTO_VOICE_CAPTURE=file:" + tone}) ||
        !WaitForPaneText(m_Auctioneer.Pid(), 2, "OnLine(num：", kStartMs)) {
        return why = "auctioneer not on line: " + m_Auctioneer.Output(), false;
    }
    if (!ClickTalkButton(m_Xvfb.Display(), m_Auctioneer.Pid()))
        return why = "no talk button on the screen", false;
    if (!m_Auctioneer.WaitForOutput("text=Start Talking!", 10000))
        return why = "talking did not start", false;
    WaitUntil(
        [&] {
            for (pid_t pid : ProcessesUnder(m_pAuctioneerFolder->Path())) {
                const std::vector<std::string> args = ProcessArguments(pid);
                if (pid != m_Auctioneer.Pid() && args.size() == 2)
                    m_Relays["relay " + args[1].substr(11, 1)] = pid;
            }
            return m_Relays.size() == 2;
        },
        10000);
    return m_Relays.size() == 2 || (why = "relays did not start", false);
}

void Scenario::RestartServers() {
    for (MurmurServer& server : m_Servers) {
        if (!server.Restart())
            std::printf("murmur on %u did not restart: %s\n", server.Port(),
                        server.Output().c_str());
    }
}

std::map<std::string, pid_t> Scenario::Processes() const {
    std::map<std::string, pid_t> processes = m_Relays;
    processes["auctioneer"] = m_Auctioneer.Pid();
    processes["viewer"] = m_Viewer.Pid();
    return processes;
}

// The viewer's status-bar voice text, read as a screen reader reads it, says
// on line with listeners: it came back after the restart.
bool Scenario::ViewerOnLine() const {
    const std::vector<std::string> panes = StatusPaneTexts(m_Viewer.Pid());
    const std::regex online(std::string("OnLine\\(num： *(\\d+)\\).*"));
    std::smatch found;
    return panes.size() > 2 && std::regex_match(panes[2], found, online) && std::stoi(found[1]) > 0;
}

void PrintTable(const std::vector<Sample>& samples, const std::vector<std::string>& names) {
    std::printf("%8s", "seconds");
    for (const std::string& name : names) std::printf(" | %-22s", (name + " rss/thr/fd").c_str());
    std::printf("\n");
    for (const Sample& sample : samples) {
        std::printf("%7.0f%s", sample.at, sample.settled ? " " : "*");
        for (const std::string& name : names) {
            const auto found = sample.stats.find(name);
            if (found == sample.stats.end()) {
                std::printf(" | %-22s", "gone");
            } else {
                std::printf(" | %8.1f MB %4d %5d", found->second.rssKb / 1024.0,
                            found->second.threads, found->second.fds);
            }
        }
        std::printf("\n");
    }
    std::printf("(* sampled within %.0f s of a server restart)\n", kSettleSeconds);
}

// One process's settled samples, split into the first and the second half
// of the run. Memory grows when the second half's peak passes the first's;
// threads and descriptors when the second half's median passes the first's,
// so that a file open for a moment or an idle thread pool shrinking is no
// growth, and a leak per restart is.
struct Halves {
    ProcessStats firstPeak, secondPeak, firstMedian, secondMedian, final;
    long peakKb = 0;
    bool died = false;
};

ProcessStats Median(std::vector<ProcessStats> stats) {
    ProcessStats median;
    if (stats.empty()) return median;
    const size_t middle = stats.size() / 2;
    auto by = [&](auto field) {
        std::nth_element(
            stats.begin(), stats.begin() + static_cast<long>(middle), stats.end(),
            [&](const ProcessStats& a, const ProcessStats& b) { return a.*field < b.*field; });
        return stats[middle].*field;
    };
    median.threads = by(&ProcessStats::threads);
    median.fds = by(&ProcessStats::fds);
    median.rssKb = by(&ProcessStats::rssKb);
    return median;
}

Halves Split(const std::vector<Sample>& samples, const std::string& name) {
    Halves halves;
    std::vector<ProcessStats> first, second;
    const double middle = samples.empty() ? 0 : samples.back().at / 2;
    for (const Sample& sample : samples) {
        const auto found = sample.stats.find(name);
        if (found == sample.stats.end()) {
            halves.died = true;
            continue;
        }
        const ProcessStats& stats = found->second;
        halves.peakKb = std::max(halves.peakKb, stats.rssKb);
        halves.final = stats;
        if (!sample.settled) continue;
        ProcessStats& peak = sample.at < middle ? halves.firstPeak : halves.secondPeak;
        peak.rssKb = std::max(peak.rssKb, stats.rssKb);
        (sample.at < middle ? first : second).push_back(stats);
    }
    halves.firstMedian = Median(first);
    halves.secondMedian = Median(second);
    return halves;
}

// Per process: peak and final resident size and the verdict; memory may
// rise by 10 % + 8 MB from the first half to the second, the thread and
// descriptor medians not at all.
bool Verdict(const std::vector<Sample>& samples, const std::vector<std::string>& names) {
    bool ok = true;
    for (const std::string& name : names) {
        const Halves h = Split(samples, name);
        if (h.died || h.firstMedian.threads == 0 || h.secondMedian.threads == 0) {
            std::printf("%-10s FAILED: %s\n", name.c_str(),
                        h.died ? "the process died" : "too few settled samples");
            ok = false;
            continue;
        }
        const bool flat =
            h.secondPeak.rssKb <= h.firstPeak.rssKb + h.firstPeak.rssKb / 10 + 8 * 1024;
        const bool threadsKept = h.secondMedian.threads <= h.firstMedian.threads;
        const bool fdsKept = h.secondMedian.fds <= h.firstMedian.fds;
        std::printf(
            "%-10s rss peak %.1f MB, final %.1f MB, settled peak %.1f -> %.1f MB (%s); "
            "threads %d -> %d, final %d (%s); fds %d -> %d, final %d (%s)\n",
            name.c_str(), h.peakKb / 1024.0, h.final.rssKb / 1024.0, h.firstPeak.rssKb / 1024.0,
            h.secondPeak.rssKb / 1024.0, flat ? "flat" : "GROWS", h.firstMedian.threads,
            h.secondMedian.threads, h.final.threads, threadsKept ? "no growth" : "GROWS",
            h.firstMedian.fds, h.secondMedian.fds, h.final.fds, fdsKept ? "no growth" : "GROWS");
        ok = ok && flat && threadsKept && fdsKept;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Settings> settings = ParseArguments(argc, argv);
    if (!settings) {
        std::fprintf(stderr,
                     "usage: %s [--minutes 30] [--restart-minutes 5] [--sample-seconds 10]\n",
                     argv[0]);
        return 2;
    }
    Scenario scenario;
    std::string why;
    if (!scenario.Start(why)) {
        std::printf("soak could not start: %s\n", why.c_str());
        return 1;
    }
    std::printf("soak: %.1f min, servers restarted every %.1f min, samples every %d s\n",
                settings->minutes, settings->restartMinutes, settings->sampleSeconds);
    std::fflush(stdout);
    const Clock::time_point start = Clock::now();
    double lastRestart = 0, nextRestart = settings->restartMinutes * 60;
    bool restarted = false;
    std::vector<Sample> samples;
    const std::map<std::string, pid_t> processes = scenario.Processes();
    std::vector<std::string> names;
    for (const auto& [name, pid] : processes) names.push_back(name);
    while (SecondsSince(start) < settings->minutes * 60) {
        Sample sample;
        sample.at = SecondsSince(start);
        sample.settled = sample.at - lastRestart >= kSettleSeconds;
        for (const auto& [name, pid] : processes) {
            if (auto stats = ProcessStats::Read(pid)) sample.stats[name] = *stats;
        }
        samples.push_back(sample);
        std::printf("%5.0f s sampled%s\n", sample.at, sample.settled ? "" : " (settling)");
        std::fflush(stdout);
        if (SecondsSince(start) >= nextRestart) {
            restarted = true;
            scenario.RestartServers();
            lastRestart = SecondsSince(start);
            nextRestart += settings->restartMinutes * 60;
            std::printf("%5.0f s servers restarted\n", lastRestart);
        }
        SleepMs(settings->sampleSeconds * 1000);
    }
    PrintTable(samples, names);
    const bool steady = Verdict(samples, names);
    const bool online = !restarted || scenario.ViewerOnLine();
    std::printf("viewer on line after the last restart: %s\n", online ? "yes" : "NO");
    std::printf("verdict: %s\n",
                steady && online ? "PASS (flat memory, no thread or descriptor growth)" : "FAIL");
    return steady && online ? 0 : 1;
}
