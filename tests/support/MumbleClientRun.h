#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "MurmurServer.h"
#include "TempFolder.h"

// Debian's Mumble client (package mumble, 1.3.4) for one test or benchmark: it runs under an X
// display (a private Xvfb unless one is given) with private home, XDG and temporary folders. Its
// preset Mumble.conf, a client certificate of its own and the server certificate's digest stored
// as trusted keep every first-run wizard and question away. Its sound goes through a PulseAudio
// server: it captures one named source and plays into one named sink. It connects with a
// mumble:// URL on its command line. Stopped, and its folder removed, with the object. Used from
// one thread.
//
//   MumbleClientRun mumble({.port = server.Port(), .password = server.Password(),
//                           .pulseServer = pulse.Address(), .source = "mic.monitor",
//                           .sink = "speaker"});
//   if (!MumbleClientRun::Installed()) GTEST_SKIP() << MumbleClientRun::kExecutable << " missing";
//   ASSERT_TRUE(mumble.Start()) << mumble.Output();
//   ASSERT_TRUE(mumble.WaitUntilConnected(server, 60000)) << mumble.Output();
class MumbleClientRun {
public:
    // Lowest: the lowest-latency settings Mumble offers (10 ms of audio per packet, the smallest
    // jitter buffer and output buffer, and the quality its audio wizard calls the lowest
    // latency, 72 kbit/s). Defaults: the audio settings it ships with (20 ms per packet,
    // 40 kbit/s, 50 ms output buffer; its default jitter buffer is the smallest already).
    enum class EProfile { Lowest, Defaults };

    struct SOptions {
        std::string userName = "mumble-client";  // letters, digits, '-', '_' and '.'
        std::string password{};                  // the server password
        std::string host = "127.0.0.1";
        uint16_t port = 0;
        EProfile profile = EProfile::Defaults;
        // True: it transmits continuously what the source captures (no voice activation, no
        // push-to-talk); false: its microphone is muted and it only listens.
        bool talk = false;
        std::string pulseServer{};  // the PULSE_SERVER value (PulseServer::Address())
        std::string source{};       // the PulseAudio source it captures, e.g. "mic.monitor"
        std::string sink{};         // the PulseAudio sink it plays into
        // The certificate (PEM) the server presents; its digest is stored as trusted.
        std::string serverCertificate = MurmurServer::CertificatePath();
        // Put in front of its command line, e.g. a namespace's {"nsenter", "--net=...", "--"}.
        std::vector<std::string> argvPrefix{};
        std::string display{};  // an X display to use; empty: a private Xvfb
    };

    static constexpr const char* kExecutable = "/usr/bin/mumble";
    static bool Installed();
    // Installs Debian's package when it is missing (apt-get, as the project's package list has
    // it; at most 10 minutes), for the benchmarks that run it beside ours; true once installed.
    static bool InstallIfMissing();

    explicit MumbleClientRun(SOptions options);
    ~MumbleClientRun();
    MumbleClientRun(const MumbleClientRun&) = delete;
    MumbleClientRun& operator=(const MumbleClientRun&) = delete;

    // Prepares its folders and starts it (and its Xvfb); false when a step failed (Output()
    // says which). Connecting takes longer: see WaitUntilConnected.
    bool Start();
    // SIGTERM, then SIGKILL after 5 s; also ends its Xvfb. Start may be called again.
    void Stop();
    // Started and not yet ended (an ended process is reaped here).
    bool Running();
    // What failed while preparing it, then what it logged (for failure messages).
    std::string Output() const;
    // Waits until the server's log says that its user authenticated; false when it ended or
    // `timeoutMs` passed first.
    bool WaitUntilConnected(const MurmurServer& server, int timeoutMs);
    // Waits until its log says that it plays into the sink and, when it talks, captures the
    // source; false when it ended or `timeoutMs` passed first. Meanwhile it nudges Mumble's
    // sound system now and then by adding and removing a sink on its PulseAudio server: Mumble
    // 1.3 starts its streams when that system wakes, and on a busy machine the wake-up its
    // output asks for can come before the output is in place, after which nothing wakes it
    // again and it never plays; a sink that comes and goes makes it read the devices again,
    // which wakes it. A stream that is running already is left as it is.
    bool WaitUntilSoundStarted(int timeoutMs);

    // The mumble:// URL it connects with (the password included).
    std::string Url() const;
    // The Mumble.conf it is given.
    std::string ConfigText() const;
    const std::string& Folder() const { return m_Folder.Path(); }
    const std::string& Display() const { return m_strDisplay; }

private:
    bool CheckOptions();
    bool PrepareFolders();
    bool MakeClientCertificate();
    bool TrustServerCertificate();
    bool WriteConfig();
    bool StartDisplay();
    bool StartClient();
    // Runs a preparation tool with its output in the folder's prepare.log; true on status 0.
    bool RunTool(const std::vector<std::string>& argv);
    // Adds and removes a null sink on its PulseAudio server (see WaitUntilSoundStarted).
    void NudgeSound();
    bool Fail(const std::string& what);
    std::string Path(const std::string& relative) const { return m_Folder.File(relative); }

    SOptions m_Options;
    TempFolder m_Folder;  // declared before the processes: they end before it goes
    std::string m_strError;
    std::string m_strDisplay;
    ChildProcess m_Xvfb;
    ChildProcess m_Process;
};
