#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PulseServer.h"

// The sound devices of the latency rig on a private PulseAudio server: one stereo null sink
// "rig" at 48 kHz, and two mono sinks remapped onto its channels, "mouth" (left) and "ear"
// (right). A talker captures "mouth.monitor" while the click train plays into "mouth"; a listener
// plays into "ear". The monitor of "rig" then records both in one stream, sample-locked, so the
// distance between a click on the left and on the right is the mouth-to-ear latency.
class DeviceRig {
public:
    static constexpr const char* kMouth = "mouth";
    static constexpr const char* kEar = "ear";

    DeviceRig();
    bool Start();
    std::string Output() const { return m_Pulse.Output(); }
    // The value for PULSE_SERVER of the processes that use the rig.
    std::string Address() const { return m_Pulse.Address(); }

    // A recorder of the rig's monitor (null when it did not start); StopRecording ends it.
    std::unique_ptr<ChildProcess> StartRecording(const std::string& path) const;
    static bool StopRecording(const std::unique_ptr<ChildProcess>& recorder);
    // Waits until the recording's file holds `seconds` of sound more than when called: the
    // recorder's own output paces a lead-in before a click train and the tail after it, whatever
    // the machine's load. False when that did not come within `timeoutMs`.
    static bool WaitUntilRecorded(const std::string& path, double seconds, int timeoutMs);
    // Plays a wave file into one of the rig's sinks and waits until it has been played.
    bool Play(const std::string& sink, const std::string& wavePath) const;
    // Plays a wave file into mouth and ear at once, for the rig's check of itself.
    bool PlayIntoBoth(const std::string& wavePath) const;
    // The two channels of a recording.
    static bool ReadRecording(const std::string& path, std::vector<int16_t>& left,
                              std::vector<int16_t>& right);

private:
    bool RunLikeADesktop() const;
    static constexpr const char* kBoth = "both";
    PulseServer m_Pulse;
};
