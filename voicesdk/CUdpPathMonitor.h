#pragma once
#include <cstdint>

namespace voicesdk {

// Decides whether voice goes to and from the server as UDP datagrams or inside
// the TLS connection (the tunnel), from what came back recently in each
// direction:
//   - to the server: our UDP ping came back, or the server's own report (its
//     answer to our TCP ping) counts more of our datagrams than before;
//   - from the server: our ping came back, or any authentic datagram arrived.
// UDP is used while both directions were confirmed within kTimeoutMs. A
// session starts on the tunnel and moves to UDP with the first echo; after a
// fall-back it returns only once kEchoesToReturn echoes came back, so a link
// that lets a ping through now and then does not flap between the two.
//
// Times are steady-clock milliseconds given by the caller. Not thread-safe:
// the session's network thread owns it.
class CUdpPathMonitor {
public:
    // Pings go out this often while the crypt state is keyed, whatever path voice takes, so a
    // broken link is seen within kTimeoutMs and a mended one within two intervals.
    static constexpr int64_t kPingIntervalMs = 500;
    // Four pings in a row lost on a lossy link (5 % each way) happen about once in a day of
    // pings; a blocked link is left about two seconds after its last echo.
    static constexpr int64_t kTimeoutMs = 2000;
    static constexpr int kEchoesToReturn = 2;

    enum class EChange { None, ToUdp, ToTunnel };

    void OnEcho(int64_t nowMs);
    void OnDatagram(int64_t nowMs);
    // `good`: how many of our datagrams the server decrypted so far, from its ping answer.
    void OnServerGoodCount(uint32_t good, int64_t nowMs);
    // Forgets everything (a new connection or a new key).
    void Reset();

    // Re-evaluates the decision at `nowMs`; returns what changed, if anything.
    EChange Update(int64_t nowMs);
    bool UseUdp() const { return m_bUseUdp; }
    bool UplinkWorks(int64_t nowMs) const { return Recent(m_nLastUplinkMs, nowMs); }
    bool DownlinkWorks(int64_t nowMs) const { return Recent(m_nLastDownlinkMs, nowMs); }

private:
    static bool Recent(int64_t when, int64_t nowMs) {
        return when >= 0 && nowMs - when < kTimeoutMs;
    }

    int64_t m_nLastUplinkMs = -1;
    int64_t m_nLastDownlinkMs = -1;
    uint32_t m_nServerGood = 0;
    bool m_bServerGoodKnown = false;
    int m_nEchoesSinceFallBack = 0;
    bool m_bFellBack = false;
    bool m_bUseUdp = false;
};

}  // namespace voicesdk
