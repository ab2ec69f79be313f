#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "voicesdk/session/CListenerLoss.h"
#include "voicesdk/transport/CUdpPathMonitor.h"

namespace voicesdk {

// Which way our voice travels on one connection, and what the server's reports make of it: it
// follows the voice key (CryptSetup), asks for the server's nonce again when its datagrams stop
// decrypting, decides between UDP and the tunnel (CUdpPathMonitor), paces our UDP pings, turns
// the server's counts of our datagrams and of our channel's listeners' (CListenerLoss) into the
// loss worth protecting against, and counts the voice that went each way. It touches no socket:
// it is given the time (steady clock, ms) and answers what the session should do, which the
// session does on its network thread.
//
// Threads: everything but UdpActive and Counts is the network thread's; those two are atomics,
// read by the threads that send voice and by the program's queries. The callbacks run on the
// thread that calls in, the network thread.
class CVoiceRoute {
public:
    // Datagrams that fail to decrypt for this long (none good in between) ask the server for its
    // nonce again; at most once per period.
    static constexpr int64_t kResyncAfterMs = 1000;
    // Voice packets worth protecting against loss even on a clean uplink: listeners on Wi-Fi and
    // mobile links lose packets on their own way from the server. Those of our channel report
    // theirs (CListenerLoss), but only every few seconds and a few at a time, so this stays the
    // least the encoder protects against over UDP.
    static constexpr int kAssumedListenerLossPercent = 5;
    static constexpr int kMaxExpectedLossPercent = 25;

    struct SCallbacks {
        // The share of our voice packets (percent) worth protecting against loss, on each change.
        std::function<void(int percent)> onExpectedLoss;
        // Whether the server's reports saw datagrams lost lately, ours or a listener's of our
        // channel, on each change.
        std::function<void(bool seen)> onPathLoss;
    };
    // What a re-evaluation of the path asks of the session.
    enum class EPath {
        None,
        // UDP went quiet: a control ping shows whether the tunnel still carries anything.
        ProbeTunnel,
        // Voice goes as datagrams from now on; the server is to be told so.
        ToUdp,
        // Voice goes inside the TLS connection from now on; the server is to be told so.
        ToTunnel,
    };
    struct SCounts {
        uint64_t sentUdp = 0;
        uint64_t sentTunnel = 0;
        uint64_t receivedUdp = 0;
        uint64_t receivedTunnel = 0;
        // Times UDP went quiet and the tunnel was asked whether it still carries anything
        // (EPath::ProbeTunnel): each one a decision taken while the datagrams were silent.
        uint32_t udpSilences = 0;
    };

    explicit CVoiceRoute(SCallbacks callbacks);
    CVoiceRoute(const CVoiceRoute&) = delete;
    CVoiceRoute& operator=(const CVoiceRoute&) = delete;

    // The server keyed the datagrams (a full CryptSetup): the path starts over on the tunnel and
    // the first UDP ping is due at once.
    void OnKeyed(int64_t nowMs);
    // The server gave its nonce again and the crypt state took it.
    void OnResynced(int64_t nowMs);
    // An authentic datagram arrived: an echo of our ping, or voice.
    void OnEcho(int64_t nowMs);
    void OnVoiceDatagram(int64_t nowMs);
    // A datagram from the server failed to decrypt. True when the server is to be asked for its
    // nonce now: none decrypted for kResyncAfterMs and no request within that time either.
    bool OnDecryptFailed(int64_t nowMs);
    // Bytes came in on the control connection.
    void OnTunnelHeard(int64_t nowMs);
    // The server's answer to our control ping: how many of our datagrams it decrypted and how
    // many it missed so far on this connection.
    void OnServerLossReport(uint32_t good, uint32_t lost, int64_t nowMs);
    // The listeners of our channel to ask for their counts this round (CListenerLoss), none
    // unless voice went out (CountSent) since the last round; figures grown old stop counting.
    std::vector<uint32_t> NextListenerRound(std::vector<uint32_t> mates, int64_t nowMs);
    // A listener's answer: its client's counts of the server's datagrams.
    void OnListenerStats(uint32_t session, uint32_t good, uint32_t lost, int64_t nowMs);
    // The connection ended: voice goes back to the tunnel and no loss is worth protecting.
    void OnConnectionEnd();

    // Re-evaluates the path at `nowMs`.
    EPath UpdatePath(int64_t nowMs);
    // True when a UDP ping is due at `nowMs`; the next one is then due an interval later.
    bool TakeUdpPing(int64_t nowMs);
    // How long until the next UDP ping is due (0 when it is).
    int64_t MsUntilUdpPing(int64_t nowMs) const;

    bool UdpActive() const { return m_bUdpActive.load(); }
    bool UplinkWorks(int64_t nowMs) const { return m_Path.UplinkWorks(nowMs); }
    bool DownlinkWorks(int64_t nowMs) const { return m_Path.DownlinkWorks(nowMs); }

    // Any thread.
    void CountSent(bool overUdp) { ++(overUdp ? m_nSentUdp : m_nSentTunnel); }
    void CountReceived(bool overUdp) { ++(overUdp ? m_nReceivedUdp : m_nReceivedTunnel); }
    SCounts Counts() const;

private:
    void PublishExpectedLoss(int64_t nowMs);

    const SCallbacks m_Callbacks;

    CUdpPathMonitor m_Path;
    std::atomic<bool> m_bUdpActive{false};
    int64_t m_nNextUdpPingMs = 0;
    int64_t m_nLastGoodDatagramMs = 0;
    int64_t m_nLastResyncRequestMs = -kResyncAfterMs;
    uint32_t m_nReportedGood = 0;
    uint32_t m_nReportedLost = 0;
    int m_nMeasuredLoss = 0;
    int m_nExpectedLoss = 0;       // what the callback was told last
    bool m_bPathLossSeen = false;  // what the callback was told last
    // What our channel's listeners lose on their way from the server, asked for while we talk.
    CListenerLoss m_ListenerLoss;
    uint64_t m_nSentAtLastRound = 0;  // voice sent either way when the last round was asked

    std::atomic<uint64_t> m_nSentUdp{0};
    std::atomic<uint64_t> m_nSentTunnel{0};
    std::atomic<uint64_t> m_nReceivedUdp{0};
    std::atomic<uint64_t> m_nReceivedTunnel{0};
    std::atomic<uint32_t> m_nUdpSilences{0};
};

}  // namespace voicesdk
