#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "LoopbackTcpServer.h"

// A TLS peer on loopback that plays a broken or hostile Mumble server: it
// accepts one client, completes the handshake with a certificate of its own
// (not the test murmurs' one, as an attacker has not the house's key), and
// then sends `script` bytes as they are; it keeps the connection open until
// destroyed. Murmur itself never sends such bytes, hence this stand-in.
// Port 0 picks a free port; another one lets a test put the peer where a real
// server was. The port is given back once the one client is taken, so a real
// server can take it over while that client still hangs on this peer.
class HostileServer {
public:
    explicit HostileServer(std::vector<uint8_t> script, uint16_t port = 0);
    ~HostileServer();
    uint16_t Port() const { return m_Server.Port(); }
    // The client completed the handshake and the script was sent.
    bool Served() const { return m_bServed.load(); }
    // What the client sent after the handshake, decrypted, as it came (at most
    // kMaxReceived bytes are kept).
    std::vector<uint8_t> Received() const;
    // The client closed the connection (or broke it): Received() holds all it sent.
    bool ClientGone() const { return m_bClientGone.load(); }
    static constexpr size_t kMaxReceived = 1 << 20;
    // The SHA-256 fingerprint of its certificate, as openssl prints it.
    static const char* CertificateFingerprint() { return ZELTO_STRANGER_FINGERPRINT; }

private:
    void Serve(int client);

    std::vector<uint8_t> m_Script;
    std::atomic<bool> m_bServed{false};
    std::atomic<bool> m_bClientGone{false};
    mutable std::mutex m_ReceivedMutex;  // the serving thread appends, the test reads
    std::vector<uint8_t> m_Received;
    LoopbackTcpServer m_Server;  // last: its thread ends before the members above go
};
