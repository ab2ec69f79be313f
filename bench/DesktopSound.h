#pragma once
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ClickTrain.h"
#include "PulseServer.h"

// The sound server of an auctioneer's desktop, as the program finds it there: a private
// PulseAudio whose default source is the monitor of the null sink "microphone", into which a
// wave plays as a voice would, and whose default sink is the null sink "speaker". The program
// opens both through its default devices ("" for ZELTO_VOICE_CAPTURE and ZELTO_VOICE_PLAYBACK).
class DesktopSound {
public:
    DesktopSound();
    // Starts the server and makes the two sinks' devices the defaults; prints why when it fails.
    bool Start();
    // The environment entries of a process that uses this server's default source as its
    // microphone and, with `speaker`, its default sink as its sound output.
    std::vector<std::string> ClientEnvironment(bool speaker) const;
    // Plays the click train into the microphone without waiting for its end; false when it
    // cannot start. VoicePlaying() tells whether it still plays.
    bool StartVoice(const ClickTrain& train);
    bool VoicePlaying();
    void StopVoice();
    pid_t ServerPid() const { return m_Pulse.Pid(); }

private:
    PulseServer m_Pulse;
    std::unique_ptr<ChildProcess> m_pVoice;
};
