#pragma once
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempFolder.h"

// A real PulseAudio server for one test, with null sinks (a null sink's monitor source hears what
// is played into it), in a private folder: its own runtime, state and home folders and a socket
// that takes clients without a cookie. Works as root too (pulseaudio warns and runs). Stopped
// (and its folder removed) with the object. EKind::PipeWire serves the same protocol as current
// desktops do: pipewire, wireplumber and pipewire-pulse, started privately the same way.
//
//   PulseServer pulse({"mic", "speaker"});
//   if (!pulse.Start()) GTEST_SKIP() << pulse.Output();
//   pulse.UseInThisProcess();            // libpulse in this process now talks to it
//   pulse.Pactl({"set-default-sink", "speaker"});
class PulseServer {
public:
    enum class EKind { PulseAudio, PipeWire };

    explicit PulseServer(std::vector<std::string> sinks, EKind kind = EKind::PulseAudio);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Starts pulseaudio and waits (at most 10 s) until it answers.
    bool Start();
    // SIGTERM, then SIGKILL after 5 s; returns once the process is gone.
    void Stop();
    bool Running() const { return m_pServer && m_pServer->Running(); }
    pid_t Pid() const { return m_pServer ? m_pServer->Pid() : -1; }

    // "unix:<socket>", the value for PULSE_SERVER.
    std::string Address() const;
    // Points PULSE_SERVER of this process at the server.
    void UseInThisProcess() const;
    const std::string& Folder() const { return m_Folder.Path(); }
    // What pulseaudio logged so far, for failure and skip messages.
    std::string Output() const;

    // Runs a PulseAudio tool (pactl, paplay, ...) against this server and waits at most
    // `timeoutMs` for it; returns true when it exited with status 0. Its output goes to
    // Folder()/tool.log.
    bool Run(const std::vector<std::string>& argv, int timeoutMs = 10000) const;
    bool Pactl(const std::vector<std::string>& args) const;
    // What pactl prints for `args`; nothing when it fails.
    std::optional<std::string> Query(const std::vector<std::string>& args) const;
    // How many objects of a kind the server has now ("source-outputs": record streams, ...);
    // -1 when pactl fails.
    int Count(const std::string& kind) const;
    // Starts a tool without waiting (null when it could not start); end it with StopTool
    // (SIGINT, as a user's Ctrl-C), which is true when it ended in time.
    std::unique_ptr<ChildProcess> StartTool(const std::vector<std::string>& argv) const;
    static bool StopTool(ChildProcess& tool, int timeoutMs = 5000);
    // Starts parecord on `source`, writing a 48 kHz mono 16-bit wave to `path` in short
    // fragments (what is still buffered when it is stopped is lost), and returns once the
    // server counts its record stream and the file grows (at most 10 s each; null when not).
    std::unique_ptr<ChildProcess> StartRecorder(const std::string& source,
                                                const std::string& path) const;

private:
    std::vector<std::string> Environment() const;
    // Starts a program in the private environment, its output appended to Folder()/logName.
    std::unique_ptr<ChildProcess> Spawn(const std::vector<std::string>& argv,
                                        const std::string& logName) const;
    bool WaitUntilAnswering() const;
    bool StartPipeWire();

    std::vector<std::string> m_Sinks;
    EKind m_Kind;
    TempFolder m_Folder;
    std::unique_ptr<ChildProcess> m_pServer;               // pulseaudio, or pipewire-pulse
    std::vector<std::unique_ptr<ChildProcess>> m_Helpers;  // pipewire and wireplumber behind it
};
