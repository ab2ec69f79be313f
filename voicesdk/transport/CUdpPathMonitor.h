#pragma once
#include <cstdint>

#include "voicesdk/transport/Liveness.h"

namespace voicesdk {

// Decides whether voice goes to and from the server as UDP datagrams or inside
// the TLS connection (the tunnel), from what came back recently in each
// direction:
//   - to the server: our UDP ping came back, or the server's own report (its
//     answer to our TCP ping) counts more of our datagrams than before;
//   - from the server: our ping came back, or any authentic datagram arrived.
// UDP is used while both directions were confirmed within kUdpTimeoutMs. A
// session starts on the tunnel and moves to UDP with the first echo; after a
// fall-back it returns only once kEchoesToReturn echoes came back, so a link
// that lets a ping through now and then does not flap between the two.
//
// A fall-back needs a tunnel that works: when UDP fails the monitor first asks
// for a control ping (ProbeTunnel) and moves voice only once the control
// connection brought something since. A link that is dead both ways (a
// dropout) keeps voice on UDP, so the server goes on sending datagrams, and
// they play again the moment the link is back, without waiting for TCP.
//
// Times are steady-clock milliseconds given by the caller. Not thread-safe:
// the session's network thread owns it.
class CUdpPathMonitor {
public:
    enum class EChange { None, ToUdp, ToTunnel, ProbeTunnel };

    void OnEcho(int64_t nowMs);
    void OnDatagram(int64_t nowMs);
    // `good`: how many of our datagrams the server decrypted so far, from its ping answer.
    void OnServerGoodCount(uint32_t good, int64_t nowMs);
    // Bytes came in on the control connection.
    void OnTunnelHeard(int64_t nowMs);
    // Forgets everything (a new connection or a new key).
    void Reset();

    // Re-evaluates the decision at `nowMs`; returns what changed or what to do, if anything.
    EChange Update(int64_t nowMs);
    bool UseUdp() const { return m_bUseUdp; }
    bool UplinkWorks(int64_t nowMs) const { return Recent(m_nLastUplinkMs, nowMs); }
    bool DownlinkWorks(int64_t nowMs) const { return Recent(m_nLastDownlinkMs, nowMs); }

private:
    static bool Recent(int64_t when, int64_t nowMs) {
        return when >= 0 && nowMs - when < Liveness::kUdpTimeoutMs;
    }

    int64_t m_nLastUplinkMs = -1;
    int64_t m_nLastDownlinkMs = -1;
    int64_t m_nLastTunnelMs = -1;
    int64_t m_nProbeSentMs = -1;  // the last ProbeTunnel asked for
    uint32_t m_nServerGood = 0;
    bool m_bServerGoodKnown = false;
    int m_nEchoesSinceFallBack = 0;
    bool m_bFellBack = false;
    bool m_bUseUdp = false;
};

}  // namespace voicesdk
