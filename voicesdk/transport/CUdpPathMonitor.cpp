#include "voicesdk/transport/CUdpPathMonitor.h"

namespace voicesdk {

void CUdpPathMonitor::OnEcho(int64_t nowMs) {
    m_nLastUplinkMs = nowMs;
    m_nLastDownlinkMs = nowMs;
    if (m_bFellBack) ++m_nEchoesSinceFallBack;
}

void CUdpPathMonitor::OnDatagram(int64_t nowMs) { m_nLastDownlinkMs = nowMs; }

void CUdpPathMonitor::OnServerGoodCount(uint32_t good, int64_t nowMs) {
    if (m_bServerGoodKnown && good > m_nServerGood) m_nLastUplinkMs = nowMs;
    m_nServerGood = good;
    m_bServerGoodKnown = true;
}

void CUdpPathMonitor::OnTunnelHeard(int64_t nowMs) { m_nLastTunnelMs = nowMs; }

void CUdpPathMonitor::Reset() { *this = CUdpPathMonitor(); }

CUdpPathMonitor::EChange CUdpPathMonitor::Update(int64_t nowMs) {
    const bool works = UplinkWorks(nowMs) && DownlinkWorks(nowMs);
    if (m_bUseUdp && !works) {
        // The tunnel counts as working only when it brought something after the probe went
        // out: an answer from before may be older than the dropout that silenced UDP.
        const bool tunnelWorks = m_nProbeSentMs >= 0 && m_nLastTunnelMs > m_nProbeSentMs &&
                                 Recent(m_nLastTunnelMs, nowMs);
        if (!tunnelWorks) {
            if (m_nProbeSentMs >= 0 && nowMs - m_nProbeSentMs < Liveness::kUdpTimeoutMs)
                return EChange::None;
            m_nProbeSentMs = nowMs;
            return EChange::ProbeTunnel;
        }
        m_bUseUdp = false;
        m_bFellBack = true;
        m_nEchoesSinceFallBack = 0;
        m_nProbeSentMs = -1;
        return EChange::ToTunnel;
    }
    if (m_bUseUdp) m_nProbeSentMs = -1;  // UDP works again: a later failure probes afresh
    if (!m_bUseUdp && works &&
        (!m_bFellBack || m_nEchoesSinceFallBack >= Liveness::kEchoesToReturn)) {
        m_bUseUdp = true;
        return EChange::ToUdp;
    }
    return EChange::None;
}

}  // namespace voicesdk
