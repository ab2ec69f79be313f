// Mouth-to-ear latency through sound devices: a private PulseAudio server with null sinks (see
// DeviceRig.h), one murmurd on loopback, a zelto-listen talker capturing the rig's "mouth" source
// and a zelto-listen listener playing into its "ear" sink. The click train plays into the mouth;
// one sample-locked stereo recording holds the mouth (left) and the ear (right).
//
// How to run (built with the project, not run by ctest; about a minute per pass):
//   build/bench/device_latency_bench [--sessions N] [--clicks N] [--frame-ms 10|20|both] [--busy N]
// Each pass connects a fresh talker and listener N times (default 8) and plays N clicks (default
// 15, one every 300 ms) per session, so the clicks fall on many phases of the devices' blocks.
// Every frame length runs twice: on a quiet machine, and with --busy N threads (default 4)
// spinning on other cores. The rig checks its own skew first and stops when that fails. Prints,
// per pass, the clicks heard, median and p99 latency, and the listener's playback underruns.
// It does not drive a Mumble client; it says whether Debian's `mumble` is installed, for a
// side-by-side run by hand. Prints figures only.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchOptions.h"
#include "BenchProcess.h"
#include "ClickTrain.h"
#include "DeviceRig.h"
#include "MurmurServer.h"
#include "RigSkewCheck.h"
#include "TempFolder.h"

namespace {

// Recorded sound before a click train and after it, so that its first and last clicks are whole
// in the recording; waited for by the recording's own length (some 10 s on a loaded machine).
constexpr double kLeadSeconds = 0.5;
constexpr int kRecordWaitMs = 20000;

struct Options {
    int sessions = 8;
    int clicks = 15;
    int busy = 4;
    std::vector<int> frameMs = {20, 10};
};

bool ParseOptions(int argc, char** argv, Options& options) {
    BenchOptions parser("device_latency_bench");
    parser.AddNumber("--sessions", options.sessions, 1, 100);
    parser.AddNumber("--clicks", options.clicks, 3, 1000);
    parser.AddNumber("--busy", options.busy, 0, 64);
    parser.AddFrameLengths(options.frameMs, true);
    return parser.Parse(argc, argv);
}

// Threads that keep cores busy for as long as they live.
class BusyCores {
public:
    explicit BusyCores(int count) {
        for (int i = 0; i < count; ++i)
            m_Threads.emplace_back([this] {
                volatile unsigned long spin = 0;
                while (!m_bStop.load(std::memory_order_relaxed)) spin = spin + 1;
            });
    }
    ~BusyCores() {
        m_bStop = true;
        for (std::thread& thread : m_Threads) thread.join();
    }

private:
    std::atomic<bool> m_bStop{false};
    std::vector<std::thread> m_Threads;
};

size_t CountLines(const std::string& path) {
    std::ifstream file(path);
    size_t lines = 0;
    for (std::string line; std::getline(file, line);) lines += line.empty() ? 0 : 1;
    return lines;
}

struct Rig {
    DeviceRig devices;
    MurmurServer murmur;
    TempFolder temp{"zelto-device-latency-"};
    std::string folder = temp.Path();
    std::string clicks;  // the session's click train
};

std::vector<std::string> ListenArgs(const Rig& rig, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {
        ZELTO_LISTEN_PATH, "--host", "127.0.0.1", "--port", std::to_string(rig.murmur.Port()),
        "--seconds",       "600"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

bool CheckSkew(const Rig& rig) {
    const std::string recording = rig.folder + "/skew.wav";
    const auto recorder = rig.devices.StartRecording(recording);
    const bool played = DeviceRig::WaitUntilRecorded(recording, kLeadSeconds, kRecordWaitMs) &&
                        rig.devices.PlayIntoBoth(rig.clicks) &&
                        DeviceRig::WaitUntilRecorded(recording, kLeadSeconds, kRecordWaitMs);
    DeviceRig::StopRecording(recorder);
    std::vector<int16_t> left, right;
    if (!played || !DeviceRig::ReadRecording(recording, left, right)) {
        std::printf("rig skew check: could not play or record (%s)\n",
                    rig.devices.Output().c_str());
        return false;
    }
    const RigSkewCheck::SResult result = RigSkewCheck::Check(left, right);
    std::printf("%s\n", RigSkewCheck::Describe(result).c_str());
    return result.passed;
}

struct SessionFigures {
    std::vector<double> latencies;
    size_t clicksPlayed = 0;
    size_t underruns = 0;
};

// One talker and one listener, connected afresh, hearing one click train.
bool RunSession(const Rig& rig, int frameMs, int session, SessionFigures& figures) {
    const std::string stem =
        rig.folder + "/f" + std::to_string(frameMs) + "-s" + std::to_string(session);
    const std::vector<std::string> env = {"PULSE_SERVER=" + rig.devices.Address(),
                                          "ZELTO_VOICE_FRAME_MS=" + std::to_string(frameMs),
                                          "ZELTO_VOICE_PASSWORD=" + rig.murmur.Password()};
    std::vector<std::string> listenerEnv = env, talkerEnv = env;
    listenerEnv.insert(
        listenerEnv.end(),
        {std::string("ZELTO_VOICE_PLAYBACK=pulse:") + DeviceRig::kEar,
         "ZELTO_VOICE_CAPTURE=silence", "ZELTO_VOICE_UNDERRUN_LOG=" + stem + ".underruns"});
    talkerEnv.push_back("ZELTO_VOICE_PLAYBACK=null");
    BenchProcess listener, talker;
    if (!listener.Start(ListenArgs(rig, {}), listenerEnv, stem + "-listener.txt") ||
        !listener.WaitForOutput("clients online", 30000) ||
        !talker.Start(ListenArgs(rig, {"--talk-device",
                                       std::string("pulse:") + DeviceRig::kMouth + ".monitor"}),
                      talkerEnv, stem + "-talker.txt") ||
        !talker.WaitForOutput("clients online", 30000)) {
        std::printf("set-up failed\nlistener: %s\ntalker: %s\n", listener.Output().c_str(),
                    talker.Output().c_str());
        return false;
    }
    BenchProcess::SleepSeconds(1.0);  // past the connect's own work
    const auto recorder = rig.devices.StartRecording(stem + ".wav");
    const bool played = DeviceRig::WaitUntilRecorded(stem + ".wav", kLeadSeconds, kRecordWaitMs) &&
                        rig.devices.Play(DeviceRig::kMouth, rig.clicks) &&
                        DeviceRig::WaitUntilRecorded(stem + ".wav", kLeadSeconds, kRecordWaitMs);
    DeviceRig::StopRecording(recorder);
    talker.Stop(10000);
    listener.Stop(10000);
    std::vector<int16_t> mouth, ear;
    if (!played || !DeviceRig::ReadRecording(stem + ".wav", mouth, ear)) return false;
    const std::vector<double> mouthTimes = ClickTrain::OnsetTimesUs(mouth);
    const std::vector<double> latencies =
        ClickTrain::Latencies(mouthTimes, ClickTrain::OnsetTimesUs(ear));
    figures.latencies.insert(figures.latencies.end(), latencies.begin(), latencies.end());
    figures.clicksPlayed += mouthTimes.size();
    figures.underruns += CountLines(stem + ".underruns");
    return true;
}

bool RunPass(const Rig& rig, const Options& options, int frameMs, int busy) {
    SessionFigures figures;
    {
        BusyCores load(busy);
        for (int session = 0; session < options.sessions; ++session) {
            if (!RunSession(rig, frameMs, session, figures)) return false;
        }
    }
    const std::vector<double>& l = figures.latencies;
    std::printf(
        "ours -> ours, %d ms frames, %d busy cores: clicks %zu, heard %zu; median %.1f ms, p99 "
        "%.1f ms, "
        "min %.1f ms, max %.1f ms; listener playback underruns %zu\n",
        frameMs, busy, figures.clicksPlayed, l.size(), ClickTrain::Percentile(l, 0.5),
        ClickTrain::Percentile(l, 0.99), ClickTrain::Percentile(l, 0), ClickTrain::Percentile(l, 1),
        figures.underruns);
    std::fflush(stdout);
    return true;
}

bool HasProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (size_t start = 0; start <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        if (access((dirs.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return 2;
    Rig rig;
    if (rig.folder.empty()) return 1;
    rig.clicks = rig.folder + "/clicks.wav";
    if (!rig.devices.Start() || !rig.murmur.Start() ||
        !ClickTrain(options.clicks).WriteWave(rig.clicks)) {
        std::printf("the rig did not start\npulseaudio: %s\nmurmurd: %s\n",
                    rig.devices.Output().c_str(), rig.murmur.Output().c_str());
        return 1;
    }
    std::printf(
        "private PulseAudio, null sinks at 48 kHz; murmurd on loopback; %d sessions x %d clicks "
        "per pass; "
        "%u cores\n",
        options.sessions, options.clicks, std::thread::hardware_concurrency());
    int failed = CheckSkew(rig) ? 0 : 1;
    for (int frameMs : options.frameMs) {
        if (failed) break;
        failed += RunPass(rig, options, frameMs, 0) ? 0 : 1;
        if (options.busy > 0) failed += RunPass(rig, options, frameMs, options.busy) ? 0 : 1;
    }
    std::printf(
        HasProgram("mumble")
            ? "Mumble client: installed, but this benchmark does not drive it; no side-by-side "
              "figure\n"
            : "Mumble client: not installed (Debian package mumble), no side-by-side "
              "figure\n");
    return failed == 0 ? 0 : 1;
}
