/*
 * Points the defaults of a private PulseAudio at its two sinks and plays a wave written from the
 * click train through a paplay child, which m_pVoice holds until StopVoice.
 */
#include "DesktopSound.h"

#include <cstdio>

namespace {
constexpr const char* kMicrophone = "microphone";
constexpr const char* kSpeaker = "speaker";
}  // namespace

DesktopSound::DesktopSound() : m_Pulse({kMicrophone, kSpeaker}) {}

bool DesktopSound::Start() {
    // PulseAudio names a sink's monitor source by adding .monitor, so the default source becomes
    // microphone.monitor. The first step that fails skips the rest.
    const bool started =
        m_Pulse.Start() &&
        m_Pulse.Pactl({"set-default-source", std::string(kMicrophone) + ".monitor"}) &&
        m_Pulse.Pactl({"set-default-sink", kSpeaker});
    if (!started) std::printf("the sound server did not start: %s\n", m_Pulse.Output().c_str());
    return started;
}

std::vector<std::string> DesktopSound::ClientEnvironment(bool speaker) const {
    // An empty device text leaves the program's own choice: the server's default.
    std::vector<std::string> env = {"PULSE_SERVER=" + m_Pulse.Address(), "ZELTO_VOICE_CAPTURE="};
    if (speaker) env.push_back("ZELTO_VOICE_PLAYBACK=");
    return env;
}

bool DesktopSound::StartVoice(const ClickTrain& train) {
    const std::string wave = m_Pulse.Folder() + "/voice.wav";
    if (!train.WriteWave(wave)) return false;
    m_pVoice = m_Pulse.StartTool({"paplay", std::string("--device=") + kMicrophone, wave});
    return m_pVoice != nullptr;
}

bool DesktopSound::VoicePlaying() { return m_pVoice && !m_pVoice->WaitForExit(0); }

void DesktopSound::StopVoice() {
    if (m_pVoice) PulseServer::StopTool(*m_pVoice);
    // With the pointer empty, a second call does nothing and VoicePlaying returns false.
    m_pVoice.reset();
}
