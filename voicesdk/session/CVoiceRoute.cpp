#include "voicesdk/session/CVoiceRoute.h"

#include <algorithm>
#include <utility>

#include "voicesdk/session/LossShare.h"
#include "voicesdk/transport/Liveness.h"

namespace voicesdk {

CVoiceRoute::CVoiceRoute(SCallbacks callbacks) : m_Callbacks(std::move(callbacks)) {}

void CVoiceRoute::OnKeyed(int64_t nowMs) {
    m_Path.Reset();
    m_bUdpActive = false;
    m_nLastGoodDatagramMs = nowMs;
    m_nNextUdpPingMs = nowMs;  // the first ping tells the server where we are
}

void CVoiceRoute::OnResynced(int64_t nowMs) { m_nLastGoodDatagramMs = nowMs; }

void CVoiceRoute::OnEcho(int64_t nowMs) {
    m_nLastGoodDatagramMs = nowMs;
    m_Path.OnEcho(nowMs);
}

void CVoiceRoute::OnVoiceDatagram(int64_t nowMs) {
    m_nLastGoodDatagramMs = nowMs;
    m_Path.OnDatagram(nowMs);
}

// The server's datagrams stopped decrypting: its nonce ran away from ours (many lost in a row)
// or it rekeyed. Mumble clients ask for its nonce again then.
bool CVoiceRoute::OnDecryptFailed(int64_t nowMs) {
    if (nowMs - m_nLastGoodDatagramMs < kResyncAfterMs) return false;
    if (nowMs - m_nLastResyncRequestMs < kResyncAfterMs) return false;
    m_nLastResyncRequestMs = nowMs;
    return true;
}

void CVoiceRoute::OnTunnelHeard(int64_t nowMs) { m_Path.OnTunnelHeard(nowMs); }

// The loss the server saw on our datagrams since its last report, never below what listeners
// are assumed to lose on their side; it decays by half a report at a time, so one bad moment
// keeps the protection up for a while. Voice in the tunnel loses nothing and needs no FEC copy.
void CVoiceRoute::OnServerLossReport(uint32_t good, uint32_t lost, int64_t nowMs) {
    m_Path.OnServerGoodCount(good, nowMs);
    const uint32_t newGood = good >= m_nReportedGood ? good - m_nReportedGood : good;
    const uint32_t newLost = lost >= m_nReportedLost ? lost - m_nReportedLost : lost;
    m_nReportedGood = good;
    m_nReportedLost = lost;
    m_nMeasuredLoss = LossShare::Decayed(m_nMeasuredLoss, LossShare::Percent(newGood, newLost));
    PublishExpectedLoss(nowMs);
}

std::vector<uint32_t> CVoiceRoute::NextListenerRound(std::vector<uint32_t> mates, int64_t nowMs) {
    const uint64_t sent = m_nSentUdp.load() + m_nSentTunnel.load();
    const bool talked = sent != m_nSentAtLastRound;
    m_nSentAtLastRound = sent;
    PublishExpectedLoss(nowMs);
    return talked ? m_ListenerLoss.NextRound(std::move(mates)) : std::vector<uint32_t>{};
}

void CVoiceRoute::OnListenerStats(uint32_t session, uint32_t good, uint32_t lost, int64_t nowMs) {
    if (m_ListenerLoss.OnStats(session, good, lost, nowMs)) PublishExpectedLoss(nowMs);
}

void CVoiceRoute::OnConnectionEnd() {
    m_bUdpActive = false;
    m_Path.Reset();
    m_nNextUdpPingMs = 0;
    m_nReportedGood = 0;
    m_nReportedLost = 0;
    m_ListenerLoss.Reset();
    PublishExpectedLoss(0);  // no listener figure is left to age
}

// The listeners' own losses come on top of our uplink's; the assumed share stays the floor, for
// listeners not asked lately. In the tunnel only theirs count: ours loses nothing there.
void CVoiceRoute::PublishExpectedLoss(int64_t nowMs) {
    const bool udp = m_bUdpActive.load();
    const int listeners = m_ListenerLoss.Percent(nowMs);
    const int expected =
        udp ? std::min(kMaxExpectedLossPercent,
                       std::max(kAssumedListenerLossPercent,
                                CListenerLoss::Combine(m_nMeasuredLoss, listeners)))
            : std::min(kMaxExpectedLossPercent, listeners);
    const bool lossSeen = udp && (m_nMeasuredLoss > 0 || listeners > 0);
    if (lossSeen != m_bPathLossSeen) {
        m_bPathLossSeen = lossSeen;
        if (m_Callbacks.onPathLoss) m_Callbacks.onPathLoss(lossSeen);
    }
    if (expected == m_nExpectedLoss) return;
    m_nExpectedLoss = expected;
    if (m_Callbacks.onExpectedLoss) m_Callbacks.onExpectedLoss(expected);
}

CVoiceRoute::EPath CVoiceRoute::UpdatePath(int64_t nowMs) {
    switch (m_Path.Update(nowMs)) {
        case CUdpPathMonitor::EChange::None:
            return EPath::None;
        case CUdpPathMonitor::EChange::ProbeTunnel:
            ++m_nUdpSilences;
            return EPath::ProbeTunnel;
        case CUdpPathMonitor::EChange::ToUdp:
            m_bUdpActive = true;
            PublishExpectedLoss(nowMs);
            return EPath::ToUdp;
        case CUdpPathMonitor::EChange::ToTunnel:
            m_bUdpActive = false;
            PublishExpectedLoss(nowMs);
            return EPath::ToTunnel;
    }
    return EPath::None;
}

bool CVoiceRoute::TakeUdpPing(int64_t nowMs) {
    if (nowMs < m_nNextUdpPingMs) return false;
    m_nNextUdpPingMs = nowMs + Liveness::kUdpPingIntervalMs;
    return true;
}

int64_t CVoiceRoute::MsUntilUdpPing(int64_t nowMs) const {
    return std::max<int64_t>(0, m_nNextUdpPingMs - nowMs);
}

CVoiceRoute::SCounts CVoiceRoute::Counts() const {
    SCounts counts;
    counts.sentUdp = m_nSentUdp.load();
    counts.sentTunnel = m_nSentTunnel.load();
    counts.receivedUdp = m_nReceivedUdp.load();
    counts.receivedTunnel = m_nReceivedTunnel.load();
    counts.udpSilences = m_nUdpSilences.load();
    return counts;
}

}  // namespace voicesdk
