#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempFolder.h"

// A real murmur (Debian's mumble-server) for one test, on 127.0.0.1 (or the
// address given) and a free port, with a private folder holding its ini,
// database, certificate and output. With an argv prefix (LossyLink::ExecPrefix)
// it runs inside another network namespace. Started as root, murmur drops to
// the mumble-server user, so the folder is open to everyone. Stopped (and its
// folder removed) with the object.
//
//   MurmurServer server;             // or MurmurServer server({.password = "pw"});
//   ASSERT_TRUE(server.Start()) << server.Output();
//   connect to "127.0.0.1", server.Port(), server.Password()
class MurmurServer {
public:
    struct SOptions {
        std::string password = "zelto-test";
        int maxUsers = 100;
        // The address it binds; with a prefix, one of the namespace it runs in.
        std::string host = "127.0.0.1";
        // Put in front of its command line, e.g. a namespace's {"nsenter", "--net=...", "--"}.
        std::vector<std::string> argvPrefix{};
        // Set as murmur's SuperUser password before the first start (murmurd
        // -supw); empty leaves SuperUser without one, so no one can log in as it.
        std::string superUserPassword{};
        // murmur's "timeout": seconds without a control message before it drops a user
        // (checked every 15.5 s); 0 leaves murmur's default, 30.
        int timeoutSeconds = 0;
        // murmur.ini's "bandwidth": the most bit/s of voice a user may send, counted with 32
        // bytes of IP, UDP and crypt headers a packet; murmur drops what goes beyond. 0: its
        // default (72000).
        int bandwidth = 0;
    };

    MurmurServer();
    explicit MurmurServer(SOptions options);
    ~MurmurServer();
    MurmurServer(const MurmurServer&) = delete;
    MurmurServer& operator=(const MurmurServer&) = delete;

    // Starts murmurd and waits (at most 20 s) until its port accepts, and as long again until
    // it has let go of the connection that found out.
    bool Start();
    // SIGTERM, then SIGKILL after 5 s; returns once the process is gone.
    void Stop();
    // SIGKILL at once, as a crash would end it.
    void Kill();
    // Starts again on the same port and database.
    bool Restart();
    bool Running() const { return m_Process.Running(); }
    // Sends a signal to murmurd: SIGSTOP hangs it with its connections open,
    // SIGCONT lets it go on. A stopped server is continued before it is stopped.
    bool Signal(int signalNumber);

    uint16_t Port() const { return m_nPort; }
    const std::string& Host() const { return m_Options.host; }
    const std::string& Password() const { return m_Options.password; }
    const std::string& SuperUserPassword() const { return m_Options.superUserPassword; }
    const std::string& Folder() const { return m_Folder.Path(); }
    // What murmurd printed so far (its log), for failure messages.
    std::string Output() const;

    // The server certificate and key every test server uses (PEM files), also
    // for tests that stand up a TLS peer of their own.
    static const char* CertificatePath() { return ZELTO_MURMUR_CERT; }
    static const char* KeyPath() { return ZELTO_MURMUR_KEY; }
    // Its SHA-256 fingerprint as openssl prints it (pairs of uppercase
    // digits and colons), as a house writes it into ServerCertificates.
    static const char* CertificateFingerprint() { return ZELTO_MURMUR_FINGERPRINT; }

private:
    bool WriteIni() const;
    bool SetSuperUserPassword();
    // Returns the local port of the probe that got in (0 when none did).
    bool WaitUntilAccepting(uint16_t& probePort);
    bool WaitUntilProbeLeft(size_t logSizeBefore, uint16_t probePort);
    bool WaitUntilLogsListening(size_t logSizeBefore);

    SOptions m_Options;
    TempFolder m_Folder;
    uint16_t m_nPort = 0;
    bool m_bSuperUserSet = false;  // the database keeps it across restarts
    ChildProcess m_Process;        // declared after the folder: it ends before the folder goes
};
