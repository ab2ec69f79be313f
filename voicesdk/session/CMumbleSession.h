#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ts3client.h"
#include "voicesdk/session/CLogThrottle.h"
#include "voicesdk/session/COutgoingQueue.h"
#include "voicesdk/session/CServerState.h"
#include "voicesdk/session/CUserList.h"
#include "voicesdk/session/CVoiceRoute.h"
#include "voicesdk/session/LibLog.h"
#include "voicesdk/transport/CIdentity.h"
#include "voicesdk/transport/CTlsChannel.h"
#include "voicesdk/transport/CUdpVoiceChannel.h"
#include "voicesdk/wire/CMumbleFraming.h"

namespace voicesdk {

// One connection to a Mumble server, from connect to loss or stop. A network
// thread of its own does the socket work: TLS connect (bounded), Version and
// Authenticate, keep-alive pings, reading the server's messages into the user
// list, and writing what other threads queued. Voice goes as UDP datagrams
// once the server keyed them (CryptSetup) and they get through both ways, and
// inside the TLS connection otherwise (see CVoiceRoute); never both. A voice frame is written
// by the thread that sends it when the connection is free at that moment (the network thread waits
// in poll and nothing is left over from earlier), which spares the network thread a wake-up per
// frame; otherwise the network thread writes it. Status changes are reported through
// onConnectStatusChangeEvent on that thread, always in order, and the last one is
// STATUS_DISCONNECTED.
//
// A connection that was established once and is then lost (a reset, an
// unreachable network, a control connection silent past
// Liveness::kControlSilenceLimit, the local address gone) is resumed by the
// same thread at once: STATUS_CONNECTING with the error that ended it, then
// fresh attempts with the same identity and settings (see Liveness for their
// pace and number) until one is established again, which the server takes in
// place of the old session. A refusal, a removal by the server or a stop ends
// the resume; STATUS_DISCONNECTED comes only then. The program's handle and
// its switches stay as they are; users, channels and the voice key are those
// of the connection in use.
//
// Threads: Start/Stop and the queries may be called from any thread. Stop
// joins the network thread, so it must not be called with a lock held that a
// callback needs; called from the network thread itself (inside a callback),
// it only asks the thread to end.
class CMumbleSession : public std::enable_shared_from_this<CMumbleSession> {
public:
    enum class EState { Disconnected, Connecting, Connected, Establishing, Established };

    struct SSettings {
        uint64 handlerId = 0;
        ClientUIFunctions callbacks{};
        std::string host;
        uint16_t port = 0;
        std::string nickname;  // UTF-8, as the program gave it
        std::string password;  // UTF-8
        // Presented at the login; the server's rules for "#" + token apply to us.
        std::vector<std::string> accessTokens;
        // The fingerprints (CertificateFingerprint's form) of the servers the
        // tokens may go to; any other server gets the login without them.
        std::vector<std::string> serverCertificates;
    };
    // Where received voice and departures go (the handler's audio engine).
    struct SVoiceSink {
        // False when the audio was refused (a frame that is no Opus).
        std::function<bool(uint32_t session, uint64_t sequence, const uint8_t* data, size_t size,
                           bool terminator)>
            onVoice;
        std::function<void(uint32_t session)> onUserGone;
        // The share of our voice packets (percent) worth protecting against loss; called on the
        // network thread whenever the server's report changes it.
        std::function<void(int percent)> onExpectedLoss;
        // Whether the server's reports saw our voice datagrams lost lately, or a listener of our
        // channel the server's (true until the measured loss has decayed to 0); network
        // thread, on each change.
        std::function<void(bool seen)> onPathLoss;
        // The server's limit for our voice (bit/s), from its welcome; network thread.
        std::function<void(int bitsPerSecond)> onBandwidthLimit;
    };
    // How voice travelled on this connection so far.
    struct SVoiceTransport {
        uint64_t sentUdp = 0;
        uint64_t sentTunnel = 0;
        uint64_t receivedUdp = 0;
        uint64_t receivedTunnel = 0;
        uint64_t droppedDatagrams = 0;  // refused datagrams: forged, replayed, foreign, broken
        uint64_t foreignDatagrams = 0;  // of those: from another address than the server's
        uint32_t resyncs = 0;           // nonce resynchronisations of the crypt state
        uint32_t udpSilences = 0;       // CVoiceRoute::SCounts
        bool udpActive = false;
    };

    // Voice waits in our queue rather than in the socket once the socket
    // holds this much that the peer has not taken (about half a second of
    // speech), so the queue's bound on old audio holds on a stalled link.
    static constexpr int kMaxSocketBacklogBytes = 4096;

    static std::shared_ptr<CMumbleSession> Start(SSettings settings, SVoiceSink sink,
                                                 std::unique_ptr<CIdentity> identity);
    ~CMumbleSession();

    void Stop();
    EState State() const { return m_State.load(); }

    // Queues one Opus frame for normal talking; dropped unless established.
    // `sequenceStep` is the frame's length in 10 ms units, as Mumble counts.
    // May write it to the socket on the calling thread (see above), which then
    // keeps SIGPIPE blocked, as the network thread does.
    void SendVoice(const uint8_t* frame, size_t size, bool terminator, int sequenceStep);
    // Sends a second copy of a frame under the sequence number it went out with: the frame sent
    // `framesBack` frames (of `sequenceStep` each) before the last one. Over UDP only, as the
    // tunnel loses nothing; dropped when no such frame was sent on this connection.
    void SendVoiceCopy(const uint8_t* frame, size_t size, int framesBack, int sequenceStep);

    // Fails while the server does not answer (Liveness::kAnswerTimeout) and
    // while a lost connection is being resumed.
    unsigned ClientsOnline(int& count) const;
    // Voice packets from the server that were dropped as broken.
    uint64_t DroppedVoicePackets() const { return m_nDroppedVoice.load(); }
    SVoiceTransport VoiceTransport() const;
    // Connections that were established and lost, then resumed, so far.
    uint32_t Resumes() const { return m_nResumes.load(); }
    // The nickname (UTF-8) of a client as the program knows it.
    unsigned ClientName(anyID clientId, std::string& name) const;
    std::optional<anyID> ClientIdOf(uint32_t session) const;
    unsigned OwnClientId(anyID& clientId) const;
    // The server does not let us speak where we are: it suppressed or muted
    // us, or denied us speech, or it was not given our tokens (TokenWithheld).
    // What we would send is not sent, or dropped there.
    bool SpeechRefused() const { return m_bTokenWithheld.load() || m_Server.SpeechRefused(); }
    // We hold access tokens, and the server's certificate is not among the
    // settings' server certificates, so the login went without them.
    bool TokenWithheld() const { return m_bTokenWithheld.load(); }

private:
    CMumbleSession(SSettings settings, SVoiceSink sink, std::unique_ptr<CIdentity> identity);

    void Run();
    // One connection: connect, converse until it ends, tear down what belongs to it. Returns
    // the error that ended it (ERROR_ok when stopped on request).
    unsigned ConnectOnce(std::chrono::milliseconds connectTimeout,
                         std::chrono::milliseconds establishTimeout);
    void EndConnection();
    bool ShouldResume(unsigned error) const;
    // Attempts after a lost connection, until one is established and lost no more, or the
    // resume ends; returns the error of the last.
    unsigned Resume(unsigned error);
    // Waits until `when` or a stop; false on a stop.
    bool PauseUntil(std::chrono::steady_clock::time_point when);
    bool LocalAddressPresent() const;
    bool AddressStillOurs();
    unsigned Converse(std::chrono::steady_clock::time_point syncDeadline);
    unsigned PumpInput();
    unsigned PumpOutput();
    // Bytes of the stream from the server as they arrived, cut anywhere: they
    // are framed and every whole message handled. Returns the error that ends
    // the connection, or ERROR_ok.
    unsigned OnBytesReceived(const uint8_t* data, size_t size);
    // Handles one whole control message from the server; returns the error
    // that ends the connection, or ERROR_ok.
    unsigned HandleMessage(uint16_t type, const std::vector<uint8_t>& payload);
    unsigned OnReject(const std::vector<uint8_t>& payload);
    unsigned OnServerSync(const std::vector<uint8_t>& payload);
    unsigned OnUserState(const std::vector<uint8_t>& payload);
    unsigned OnUserRemove(const std::vector<uint8_t>& payload);
    unsigned OnChannelState(const std::vector<uint8_t>& payload);
    unsigned OnChannelRemove(const std::vector<uint8_t>& payload);
    unsigned OnVoice(const std::vector<uint8_t>& payload, bool overUdp);
    unsigned OnPing(const std::vector<uint8_t>& payload);
    unsigned OnCryptSetup(const std::vector<uint8_t>& payload);
    unsigned OnUserStats(const std::vector<uint8_t>& payload);
    void AskListenerStats();
    void OpenDatagrams();
    void PumpDatagrams();
    void HandleDatagram(CUdpVoiceChannel::EDatagram kind, const std::vector<uint8_t>& plain,
                        int64_t nowMs);
    void UpdateVoicePath(int64_t nowMs);
    void SendUdpPingIfDue(int64_t nowMs);
    void SendTunnelPing();
    void SendLoopbackVoice();
    unsigned OnPermissionDenied(const std::vector<uint8_t>& payload);
    void SendVersionAndAuthenticate();
    void SendPing();
    void QueueControl(std::vector<uint8_t> frame);
    void DropVoicePacket(const char* why);
    // Logs what a server's message makes us say: `what`, or "what: text" with a text of the
    // server's made harmless (PeerText::ForLog). Limited in rate per `what` (m_ServerTextLog),
    // so a server that repeats itself cannot flood the log.
    void LogFromServer(LibLog::ELevel level, const std::string& what,
                       const std::string* text = nullptr);
    // Tells how many of those lines were held back since the last one written of each kind.
    void LogHeldServerText();
    int SocketBacklog() const;
    bool Answering() const;
    void TakeQueued();
    bool WriteQueuedNow();
    void SetState(EState state, unsigned error);
    void Wake();

    const SSettings m_Settings;
    const SVoiceSink m_Sink;
    const std::unique_ptr<CIdentity> m_pIdentity;
    const std::string m_strServerName;

    std::atomic<EState> m_State{EState::Disconnected};
    std::atomic<bool> m_bStop{false};
    int m_nWakeFd = -1;
    std::thread m_Thread;
    std::mutex m_ThreadMutex;  // guards m_Thread against two Stop() at once

    // Set when the network thread starts: a send from one of its own callbacks
    // leaves the write to the loop.
    std::atomic<std::thread::id> m_NetworkThread{};

    // The connection's reads and writes. The network thread holds m_IoMutex
    // for them, but never while it waits in poll; a sending thread only tries
    // it, and leaves the write to the network thread when it is taken. Opening
    // and closing the channel are the network thread's, with m_bLineOpen false.
    std::mutex m_IoMutex;
    CTlsChannel m_Channel;
    std::vector<uint8_t> m_Output;
    size_t m_nOutputSent = 0;
    bool m_bWriteBlocked = false;  // the last write waits for the socket to drain
    bool m_bVoiceHeld = false;     // voice waits in the queue for the socket to drain
    bool m_bLineOpen = false;      // the channel is open and the network thread converses
    unsigned m_nWriteError = 0;    // a sending thread's write failed: the connection is lost

    // Network-thread only.
    CMumbleFraming m_Framing;
    // When the control connection last brought bytes, and when the server was last heard on
    // either path (steady clock, ms); any thread reads them.
    std::atomic<int64_t> m_nLastReceivedMs{0};
    std::atomic<int64_t> m_nLastHeardMs{0};
    int64_t m_nNextAddressCheckMs = 0;
    // Network-thread only: a connection of this session was established (it may be resumed),
    // the current one was, and the server removed our user (it is not resumed).
    bool m_bEverEstablished = false;
    bool m_bEstablishedNow = false;
    bool m_bRemoved = false;
    std::atomic<uint32_t> m_nResumes{0};
    std::atomic<uint64_t> m_nDroppedVoice{0};
    CLogThrottle m_ServerTextLog;  // lines with the server's texts; thread-safe itself

    // The datagram side. The channel is thread-safe; the route is the network
    // thread's, which publishes its decision (UdpActive) and the voice counts
    // as atomics for the sending threads.
    CUdpVoiceChannel m_Udp;
    CVoiceRoute m_Route;

    mutable std::mutex m_OutMutex;  // guards the queue, filled by any thread
    COutgoingQueue m_Queue;
    uint64_t m_nVoiceSequence = 0;

    // The server's users, channels, our own session and our right to speak.
    CServerState m_Server;

    // Written by the network thread at the login, read by the sending threads.
    std::atomic<bool> m_bTokenWithheld{false};
};

// The session's state reaches the program as a ConnectStatus by its number
// (onConnectStatusChangeEvent, ts3client_getConnectionStatus), so the two
// lists keep the same states in the same order.
static_assert(static_cast<int>(CMumbleSession::EState::Disconnected) == STATUS_DISCONNECTED);
static_assert(static_cast<int>(CMumbleSession::EState::Connecting) == STATUS_CONNECTING);
static_assert(static_cast<int>(CMumbleSession::EState::Connected) == STATUS_CONNECTED);
static_assert(static_cast<int>(CMumbleSession::EState::Establishing) ==
              STATUS_CONNECTION_ESTABLISHING);
static_assert(static_cast<int>(CMumbleSession::EState::Established) ==
              STATUS_CONNECTION_ESTABLISHED);

}  // namespace voicesdk
