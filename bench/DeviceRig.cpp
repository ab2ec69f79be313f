#include "DeviceRig.h"

#include <sndfile.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "WaitUntil.h"

namespace {
constexpr int kPlayTimeoutMs = 120000;
constexpr double kBytesPerSecond = 48000.0 * 2 * 2;  // the recording: 48 kHz, two 16-bit channels

std::string RemapOnto(const char* name, const char* channel) {
    return std::string("sink_name=") + name +
           " master=rig rate=48000 channels=1 channel_map=mono master_channel_map=" + channel +
           " remix=no";
}
}  // namespace

DeviceRig::DeviceRig() : m_Pulse({}) {}

bool DeviceRig::Start() {
    return m_Pulse.Start() && RunLikeADesktop() &&
           m_Pulse.Pactl({"load-module", "module-null-sink", "sink_name=rig", "format=s16le",
                          "rate=48000", "channels=2", "channel_map=front-left,front-right"}) &&
           m_Pulse.Pactl({"load-module", "module-remap-sink", RemapOnto(kMouth, "front-left")}) &&
           m_Pulse.Pactl({"load-module", "module-remap-sink", RemapOnto(kEar, "front-right")}) &&
           m_Pulse.Pactl({"set-default-sink", "rig"});
}

// A desktop's PulseAudio runs its threads at real-time priority (SCHED_RR 5, through rtkit), so a
// busy machine does not delay the sound server; where this machine refuses that, the rig runs on.
bool DeviceRig::RunLikeADesktop() const {
    if (!m_Pulse.Run({"chrt", "--all-tasks", "--rr", "--pid", "5", std::to_string(m_Pulse.Pid())}))
        std::printf("rig: PulseAudio keeps normal priority (chrt refused)\n");
    return true;
}

// The sink that feeds both exists only for this: idle, it would still render into mouth and ear.
bool DeviceRig::PlayIntoBoth(const std::string& wavePath) const {
    if (!m_Pulse.Pactl({"load-module", "module-combine-sink", std::string("sink_name=") + kBoth,
                        std::string("slaves=") + kMouth + "," + kEar, "rate=48000", "channels=1"}))
        return false;
    // A combine sink just loaded still settles its outputs' latencies for a moment.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const bool played = Play(kBoth, wavePath);
    return m_Pulse.Pactl({"unload-module", "module-combine-sink"}) && played;
}

// A short fragment (50 ms), so that the file grows with the sound rather than in parecord's
// default two-second steps.
std::unique_ptr<ChildProcess> DeviceRig::StartRecording(const std::string& path) const {
    return m_Pulse.StartTool({"parecord", "--device=rig.monitor", "--rate=48000", "--channels=2",
                              "--format=s16le", "--file-format=wav", "--latency-msec=50", path});
}

bool DeviceRig::WaitUntilRecorded(const std::string& path, double seconds, int timeoutMs) {
    const auto size = [&] {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(path, error);
        return error ? std::uintmax_t{0} : bytes;
    };
    const auto wanted = size() + static_cast<std::uintmax_t>(seconds * kBytesPerSecond);
    return WaitUntil([&] { return size() >= wanted; }, timeoutMs);
}

bool DeviceRig::StopRecording(const std::unique_ptr<ChildProcess>& recorder) {
    return recorder && PulseServer::StopTool(*recorder);
}

bool DeviceRig::Play(const std::string& sink, const std::string& wavePath) const {
    return m_Pulse.Run({"paplay", "--device=" + sink, wavePath}, kPlayTimeoutMs);
}

bool DeviceRig::ReadRecording(const std::string& path, std::vector<int16_t>& left,
                              std::vector<int16_t>& right) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return false;
    std::vector<int16_t> frames;
    if (info.channels == 2 && info.frames > 0) {
        frames.resize(static_cast<size_t>(info.frames) * 2);
        frames.resize(static_cast<size_t>(sf_readf_short(file, frames.data(), info.frames)) * 2);
    }
    sf_close(file);
    left.clear();
    right.clear();
    for (size_t i = 0; i + 1 < frames.size(); i += 2) {
        left.push_back(frames[i]);
        right.push_back(frames[i + 1]);
    }
    return info.channels == 2;
}
