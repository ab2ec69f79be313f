// Mouth-to-ear latency of live voice through a real murmur on loopback, and the
// CPU time a talker and a listener spend per second of talking.
//
// How to run (built with the project, not run by ctest; about 70 s per frame length):
//   build/bench/voice_latency_bench [--clicks N] [--frame-ms 10|20|both]
// One murmurd on 127.0.0.1; two zelto-listen processes: a talker whose file
// microphone plays a click train (a click every 300 ms, N clicks, default 200)
// and a listener whose file speaker records. Each click's capture time comes
// from the talker's capture block times, its arrival from the listener's
// playback block times; the figures are the median and 99th percentile of the
// differences. Prints figures only.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchOptions.h"
#include "BenchProcess.h"
#include "ClickTrain.h"
#include "MurmurServer.h"
#include "TempFolder.h"

namespace {

struct Options {
    int clicks = 200;
    std::vector<int> frameMs = {20, 10};
};

bool ParseOptions(int argc, char** argv, Options& options) {
    BenchOptions parser("voice_latency_bench");
    parser.AddNumber("--clicks", options.clicks, 10, 10000);
    parser.AddFrameLengths(options.frameMs, true);
    return parser.Parse(argc, argv);
}

std::vector<std::string> ListenArgs(const MurmurServer& server, int seconds,
                                    const std::string& mode, const std::string& file) {
    return {ZELTO_LISTEN_PATH,
            "--host",
            "127.0.0.1",
            "--port",
            std::to_string(server.Port()),
            "--password",
            server.Password(),
            "--seconds",
            std::to_string(seconds),
            mode,
            file};
}

// One run: a listener, then a talker, talking the click train for clicks * 300 ms.
bool Run(const Options& options, int frameMs) {
    MurmurServer server;
    if (!server.Start()) {
        std::printf("murmurd did not start: %s\n", server.Output().c_str());
        return false;
    }
    const TempFolder temp("zelto-latency-");
    if (temp.Path().empty()) return false;
    const std::string& folder = temp.Path();
    const ClickTrain train(options.clicks);
    const std::string clicks = folder + "/clicks.wav", heard = folder + "/heard.wav";
    const std::string captureTimes = folder + "/capture.times";
    const double talkSeconds = options.clicks * ClickTrain::kPeriodMs / 1000.0;
    const std::string frameEnv = "ZELTO_VOICE_FRAME_MS=" + std::to_string(frameMs);
    bool ok = train.WriteWave(clicks);

    BenchProcess listener, talker;
    const int bound = static_cast<int>(talkSeconds) + 60;
    ok = ok &&
         listener.Start(ListenArgs(server, bound, "--record", heard), {frameEnv},
                        folder + "/listener.txt") &&
         listener.WaitForOutput("clients online", 30000);
    ok = ok &&
         talker.Start(ListenArgs(server, bound, "--talk", clicks),
                      {frameEnv, "ZELTO_VOICE_CAPTURE_TIMES=" + captureTimes},
                      folder + "/talker.txt") &&
         talker.WaitForOutput("clients online", 30000);
    if (!ok) {
        std::printf("set-up failed\nlistener: %s\ntalker: %s\n", listener.Output().c_str(),
                    talker.Output().c_str());
        return false;
    }
    BenchProcess::SleepSeconds(1.0);  // past the connect's own work
    const double start = BenchProcess::NowSeconds();
    const double talkerCpu = BenchProcess::CpuSeconds(talker.Pid());
    const double listenerCpu = BenchProcess::CpuSeconds(listener.Pid());
    BenchProcess::SleepSeconds(talkSeconds);
    const double wall = BenchProcess::NowSeconds() - start;
    const double talkerPerSecond = (BenchProcess::CpuSeconds(talker.Pid()) - talkerCpu) / wall;
    const double listenerPerSecond =
        (BenchProcess::CpuSeconds(listener.Pid()) - listenerCpu) / wall;
    talker.Stop(10000);
    BenchProcess::SleepSeconds(1.0);  // the last clicks still on their way
    listener.Stop(10000);

    const std::vector<double> mouth = train.MouthTimes(captureTimes);
    const std::vector<double> latencies = ClickTrain::Latencies(mouth, ClickTrain::EarTimes(heard));
    std::printf(
        "frames %d ms (ZELTO_VOICE_FRAME_MS=%d), Opus 48 kHz mono, VAD and AGC off; jitter buffer: "
        "95th percentile of the recent arrival delays, adaptive while talking; playback in 10 ms "
        "blocks\n",
        frameMs, frameMs);
    std::printf("  clicks captured %zu, heard %zu\n", mouth.size(), latencies.size());
    std::printf("  mouth-to-ear latency: median %.1f ms, p99 %.1f ms, min %.1f ms, max %.1f ms\n",
                ClickTrain::Percentile(latencies, 0.5), ClickTrain::Percentile(latencies, 0.99),
                ClickTrain::Percentile(latencies, 0), ClickTrain::Percentile(latencies, 1));
    std::printf("  CPU per second of talking (over %.1f s): talker %.1f ms, listener %.1f ms\n",
                wall, talkerPerSecond * 1000, listenerPerSecond * 1000);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return 2;
    std::printf(
        "mouth = capture time of the click's onset sample (talker's capture blocks); ear = "
        "playback "
        "time of the detected onset (listener's playback blocks); murmurd on loopback\n");
    int failed = 0;
    for (int frameMs : options.frameMs) failed += Run(options, frameMs) ? 0 : 1;
    return failed == 0 ? 0 : 1;
}
