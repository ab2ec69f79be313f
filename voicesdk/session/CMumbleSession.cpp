#include "voicesdk/session/CMumbleSession.h"

#include <ifaddrs.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/PeerText.h"
#include "voicesdk/session/LibLog.h"
#include "voicesdk/session/Nickname.h"
#include "voicesdk/transport/Liveness.h"
#include "voicesdk/wire/LoginFrames.h"
#include "voicesdk/wire/MumbleControl.pb.h"
#include "voicesdk/wire/Varint.h"
#include "voicesdk/wire/VoicePacket.h"

namespace voicesdk {

namespace {

using Clock = std::chrono::steady_clock;
namespace pb = zelto::mumble;

constexpr size_t kReadChunk = 16 * 1024;
constexpr int kReadsPerTurn = 64;  // lets writes and timers run between big bursts
constexpr uint16_t kLastKnownType = static_cast<uint16_t>(EMumbleMessage::SuggestConfig);

// What a refusal means to the program.
unsigned ErrorForReject(int type) {
    switch (type) {
        case pb::Reject::WrongServerPW:
            return ERROR_server_connect_wrong_password;
        case pb::Reject::WrongUserPW:
            return ERROR_invalid_password;
        case pb::Reject::UsernameInUse:
            return ERROR_client_nickname_inuse;
        case pb::Reject::ServerFull:
            return ERROR_server_full;
        case pb::Reject::NoCertificate:
        case pb::Reject::AuthenticatorFail:
            return ERROR_client_could_not_validate_identity;
        case pb::Reject::InvalidUsername:
            return ERROR_parameter_invalid;
        default:
            return ERROR_undefined;
    }
}

template <typename Message>
bool ParseMessage(const std::vector<uint8_t>& payload, Message& message) {
    return message.ParseFromArray(payload.data(), static_cast<int>(payload.size()));
}

template <typename Message>
std::vector<uint8_t> FrameMessage(EMumbleMessage type, const Message& message) {
    const std::string bytes = message.SerializeAsString();
    return CMumbleFraming::Frame(type, reinterpret_cast<const uint8_t*>(bytes.data()),
                                 bytes.size());
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

// How often a broken voice packet is logged: the first, then one in this many.
constexpr uint64_t kDropLogEvery = 1000;
// While voice waits for the socket, the loop looks again this often.
constexpr int kHeldVoiceRetryMs = 10;

// Writing to a socket the server has closed raises SIGPIPE; OpenSSL writes with plain send(),
// so the signal is blocked on every thread that writes to the socket. One raised by a write
// stays pending on that thread and is never delivered.
void BlockPipeSignal() {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
}

int MillisecondsUntil(Clock::time_point when) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

std::shared_ptr<CMumbleSession> CMumbleSession::Start(SSettings settings, SVoiceSink sink,
                                                      std::unique_ptr<CIdentity> identity) {
    if (!identity) return nullptr;
    std::shared_ptr<CMumbleSession> session(
        new CMumbleSession(std::move(settings), std::move(sink), std::move(identity)));
    if (session->m_nWakeFd < 0) return nullptr;
    session->m_State = EState::Connecting;
    // The thread holds the session, so a thread left to end by itself (Stop
    // from inside a callback) never outlives its object.
    session->m_Thread = std::thread([self = session] { self->Run(); });
    return session;
}

CMumbleSession::CMumbleSession(SSettings settings, SVoiceSink sink,
                               std::unique_ptr<CIdentity> identity)
    : m_Settings(std::move(settings)),
      m_Sink(std::move(sink)),
      m_pIdentity(std::move(identity)),
      m_strServerName(Nickname::OnServer(m_Settings.nickname,
                                         m_pIdentity ? m_pIdentity->Fingerprint() : std::string())),
      m_nWakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_nLastReceivedMs(NowMs()),
      m_nLastHeardMs(NowMs()),
      m_Route(CVoiceRoute::SCallbacks{m_Sink.onExpectedLoss, m_Sink.onPathLoss}),
      m_Server(m_strServerName) {}

CMumbleSession::~CMumbleSession() {
    // Normally Stop() ran; this covers an owner that forgot, without terminate().
    if (m_Thread.joinable()) {
        m_bStop = true;
        if (m_Thread.get_id() == std::this_thread::get_id()) {
            m_Thread.detach();
        } else {
            Wake();
            m_Thread.join();
        }
    }
    if (m_nWakeFd >= 0) close(m_nWakeFd);
}

void CMumbleSession::Stop() {
    m_bStop = true;
    Wake();
    std::lock_guard<std::mutex> lock(m_ThreadMutex);
    if (!m_Thread.joinable()) return;
    if (m_Thread.get_id() == std::this_thread::get_id()) {
        m_Thread.detach();  // we are inside a callback; the loop ends once it returns
    } else {
        m_Thread.join();
    }
}

void CMumbleSession::Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = write(m_nWakeFd, &one, sizeof one);
}

void CMumbleSession::SetState(EState state, unsigned error) {
    m_State = state;
    if (m_Settings.callbacks.onConnectStatusChangeEvent) {
        m_Settings.callbacks.onConnectStatusChangeEvent(m_Settings.handlerId,
                                                        static_cast<int>(state), error);
    }
}

void CMumbleSession::Run() {
    m_NetworkThread = std::this_thread::get_id();
    BlockPipeSignal();

    SetState(EState::Connecting, ERROR_ok);
    unsigned error = ConnectOnce(Liveness::kConnectTimeout, Liveness::kEstablishTimeout);
    if (ShouldResume(error)) error = Resume(error);
    LogHeldServerText();
    SetState(EState::Disconnected, m_bStop.load() ? static_cast<unsigned>(ERROR_ok) : error);
}

unsigned CMumbleSession::ConnectOnce(std::chrono::milliseconds connectTimeout,
                                     std::chrono::milliseconds establishTimeout) {
    std::string why;
    unsigned error = ERROR_ok;
    m_bEstablishedNow = false;
    const Clock::time_point started = Clock::now();
    if (m_Channel.Open(m_Settings.host, m_Settings.port, *m_pIdentity, started + connectTimeout,
                       m_nWakeFd, m_bStop, why)) {
        OpenDatagrams();
        error = Converse(started + establishTimeout);
    } else {
        LibLog::Write(LibLog::ELevel::Warning, "Connection",
                      "connect to " + m_Settings.host + " failed: " + why);
        error = ERROR_failed_connection_initialisation;
    }
    EndConnection();
    return error;
}

// Everything that belonged to the connection goes with it; what the program set (the
// settings, the identity, the voice sequence) stays for the next one.
void CMumbleSession::EndConnection() {
    {
        std::lock_guard<std::mutex> io(m_IoMutex);
        m_bLineOpen = false;
        m_Channel.Close();
        m_Output.clear();
        m_nOutputSent = 0;
        m_bWriteBlocked = false;
        m_bVoiceHeld = false;
        m_nWriteError = ERROR_ok;
    }
    m_Udp.Close();
    m_Route.OnConnectionEnd();
    m_Framing = CMumbleFraming();
    {
        std::lock_guard<std::mutex> lock(m_OutMutex);
        m_Queue = COutgoingQueue();  // control messages and voice meant for the old connection
    }
    const std::vector<uint32_t> gone = m_Server.Clear();
    // Their speakers go, so voice after a resume starts in fresh buffers, not behind a stale
    // backlog; the server may give the numbers to others on the next connection.
    if (m_Sink.onUserGone) {
        for (uint32_t session : gone) m_Sink.onUserGone(session);
    }
    m_bTokenWithheld = false;
}

bool CMumbleSession::ShouldResume(unsigned error) const {
    return !m_bStop.load() && m_bEverEstablished && !m_bRemoved &&
           (error == ERROR_connection_lost || error == ERROR_failed_connection_initialisation);
}

unsigned CMumbleSession::Resume(unsigned error) {
    uint32_t attempts = 0;
    auto gap = std::chrono::milliseconds(0);
    Clock::time_point lastStart = Clock::now();
    while (ShouldResume(error)) {
        if (attempts == 0) {
            LibLog::Write(LibLog::ELevel::Warning, "Connection", "connection lost, resuming");
            SetState(EState::Connecting, error);
        }
        if (attempts >= static_cast<uint32_t>(Liveness::kMaxResumeAttempts)) {
            LibLog::Write(
                LibLog::ELevel::Warning, "Connection",
                "connection not resumed after " + std::to_string(attempts) + " attempts, given up");
            return error;
        }
        if (!PauseUntil(lastStart + gap)) return ERROR_ok;
        lastStart = Clock::now();
        ++attempts;
        error = ConnectOnce(Liveness::kResumeAttemptTimeout, Liveness::kResumeEstablishTimeout);
        if (m_bEstablishedNow) {
            // That one was established and lost again later: a new resume from the start.
            attempts = 0;
            gap = std::chrono::milliseconds(0);
        } else {
            gap = gap.count() == 0
                      ? Liveness::kResumeFirstGap
                      : std::min(gap * 2, std::chrono::milliseconds(Liveness::kResumeMaxGap));
        }
    }
    return m_bStop.load() ? static_cast<unsigned>(ERROR_ok) : error;
}

bool CMumbleSession::PauseUntil(Clock::time_point when) {
    while (!m_bStop.load()) {
        const int timeout = MillisecondsUntil(when);
        if (timeout <= 0) return true;
        pollfd wake{m_nWakeFd, POLLIN, 0};
        if (poll(&wake, 1, timeout) > 0) {
            uint64_t counter = 0;
            [[maybe_unused]] ssize_t ignored = read(m_nWakeFd, &counter, sizeof counter);
        }
    }
    return false;
}

// Whether the address the control connection was made from is still one of this machine's.
// Loopback and an unreadable list count as present: nothing is known to have gone.
bool CMumbleSession::LocalAddressPresent() const {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (m_Channel.Fd() < 0 ||
        getsockname(m_Channel.Fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return true;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return true;
    bool present = false;
    for (const ifaddrs* entry = list; entry && !present; entry = entry->ifa_next) {
        const sockaddr* address = entry->ifa_addr;
        if (!address || address->sa_family != local.ss_family) continue;
        if (local.ss_family == AF_INET) {
            present = reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr ==
                      reinterpret_cast<const sockaddr_in*>(&local)->sin_addr.s_addr;
        } else if (local.ss_family == AF_INET6) {
            present = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr,
                                  &reinterpret_cast<const sockaddr_in6*>(&local)->sin6_addr,
                                  sizeof(in6_addr)) == 0;
        } else {
            present = true;
        }
    }
    freeifaddrs(list);
    return present;
}

// The established connection: returns the error that ended it (ERROR_ok
// when stopped on request).
unsigned CMumbleSession::Converse(Clock::time_point syncDeadline) {
    SetState(EState::Connected, ERROR_ok);
    SendVersionAndAuthenticate();
    SetState(EState::Establishing, ERROR_ok);
    m_nLastReceivedMs = NowMs();
    m_nLastHeardMs = NowMs();
    {
        std::lock_guard<std::mutex> io(m_IoMutex);
        m_bLineOpen = true;
        m_nWriteError = ERROR_ok;
    }
    Clock::time_point nextPing = Clock::now() + Liveness::kPingInterval;
    while (!m_bStop.load()) {
        const bool established = m_State.load() == EState::Established;
        const Clock::time_point silenceDeadline =
            Clock::time_point(std::chrono::milliseconds(m_nLastReceivedMs.load())) +
            Liveness::kControlSilenceLimit;
        Clock::time_point wakeAt = std::min(nextPing, silenceDeadline);
        if (!established) wakeAt = std::min(wakeAt, syncDeadline);
        pollfd fds[3] = {
            {m_Channel.Fd(), POLLIN, 0}, {m_nWakeFd, POLLIN, 0}, {m_Udp.Fd(), POLLIN, 0}};
        int timeout = 0;
        bool bufferedInput = false;
        {
            std::lock_guard<std::mutex> io(m_IoMutex);
            if (m_nWriteError != ERROR_ok) return m_nWriteError;
            TakeQueued();
            if (unsigned error = PumpOutput()) return error;
            if (m_bWriteBlocked || m_nOutputSent < m_Output.size()) fds[0].events |= POLLOUT;
            bufferedInput = m_Channel.HasBufferedInput();
            timeout = bufferedInput ? 0 : MillisecondsUntil(wakeAt);
            if (m_bVoiceHeld) timeout = std::min(timeout, kHeldVoiceRetryMs);
        }
        if (m_Udp.Keyed())
            timeout = std::min(timeout, static_cast<int>(m_Route.MsUntilUdpPing(NowMs())));
        const int ready = poll(fds, m_Udp.Fd() >= 0 ? 3 : 2, timeout);
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            uint64_t counter = 0;
            [[maybe_unused]] ssize_t ignored = read(m_nWakeFd, &counter, sizeof counter);
        }
        if (m_bStop.load()) break;
        // A wake-up only for something to send does not read: the socket has nothing for us.
        if (ready <= 0 || bufferedInput || fds[0].revents != 0) {
            std::lock_guard<std::mutex> io(m_IoMutex);
            if (unsigned error = PumpInput()) return error;
        }
        if (ready > 0 && fds[2].revents != 0) PumpDatagrams();
        UpdateVoicePath(NowMs());
        SendUdpPingIfDue(NowMs());
        const Clock::time_point now = Clock::now();
        if (!established && m_State.load() != EState::Established && now >= syncDeadline) {
            LibLog::Write(LibLog::ELevel::Warning, "Connection",
                          "server did not accept us in time");
            return ERROR_failed_connection_initialisation;
        }
        if (now >= silenceDeadline) {
            LibLog::Write(LibLog::ELevel::Warning, "Connection", "server silent, connection lost");
            return ERROR_connection_lost;
        }
        if (!AddressStillOurs()) {
            LibLog::Write(LibLog::ELevel::Warning, "Connection",
                          "local address gone, connection lost");
            return ERROR_connection_lost;
        }
        if (now >= nextPing) {
            SendPing();
            AskListenerStats();
            nextPing = now + Liveness::kPingInterval;
        }
    }
    return ERROR_ok;
}

unsigned CMumbleSession::PumpInput() {
    uint8_t buffer[kReadChunk];
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        size_t got = 0;
        const CTlsChannel::EIo result = m_Channel.Read(buffer, sizeof buffer, got);
        if (result == CTlsChannel::EIo::WantRead) return ERROR_ok;
        if (result == CTlsChannel::EIo::WantWrite) {
            m_bWriteBlocked = true;
            return ERROR_ok;
        }
        if (result != CTlsChannel::EIo::Done) return ERROR_connection_lost;
        const int64_t nowMs = NowMs();
        m_nLastReceivedMs = nowMs;
        m_nLastHeardMs = nowMs;
        m_Route.OnTunnelHeard(nowMs);
        if (unsigned error = OnBytesReceived(buffer, got)) return error;
    }
    return ERROR_ok;
}

unsigned CMumbleSession::OnBytesReceived(const uint8_t* data, size_t size) {
    m_Framing.Append(data, size);
    uint16_t type = 0;
    std::vector<uint8_t> payload;
    for (;;) {
        const CMumbleFraming::EResult frame = m_Framing.Next(type, payload);
        if (frame == CMumbleFraming::EResult::NeedMore) return ERROR_ok;
        if (frame == CMumbleFraming::EResult::TooLong) {
            LibLog::Write(LibLog::ELevel::Error, "Connection", "message too long from server");
            return ERROR_connection_lost;
        }
        if (unsigned error = HandleMessage(type, payload)) return error;
    }
}

unsigned CMumbleSession::PumpOutput() {
    m_bWriteBlocked = false;
    while (m_nOutputSent < m_Output.size()) {
        size_t written = 0;
        const CTlsChannel::EIo result = m_Channel.Write(m_Output.data() + m_nOutputSent,
                                                        m_Output.size() - m_nOutputSent, written);
        if (result == CTlsChannel::EIo::WantWrite || result == CTlsChannel::EIo::WantRead) {
            m_bWriteBlocked = true;
            return ERROR_ok;
        }
        if (result != CTlsChannel::EIo::Done) return ERROR_connection_lost;
        m_nOutputSent += written;
    }
    m_Output.clear();
    m_nOutputSent = 0;
    return ERROR_ok;
}

// Moves what other threads queued behind the bytes still being written.
// Only once the earlier bytes are all out, so a server that stops reading
// leaves the excess in the bounded queue; voice also waits there while the
// socket holds more than a little, so the bound covers the socket too.
void CMumbleSession::TakeQueued() {
    if (m_nOutputSent < m_Output.size()) return;
    const bool socketFree = SocketBacklog() < kMaxSocketBacklogBytes;
    std::lock_guard<std::mutex> lock(m_OutMutex);
    m_Output = m_Queue.Take(socketFree);
    m_nOutputSent = 0;
    m_bVoiceHeld = m_Queue.HasVoice();
}

// Bytes written to the socket that the peer has not acknowledged yet.
int CMumbleSession::SocketBacklog() const {
    int pending = 0;
    if (m_Channel.Fd() < 0 || ioctl(m_Channel.Fd(), SIOCOUTQ, &pending) != 0) return 0;
    return pending;
}

void CMumbleSession::QueueControl(std::vector<uint8_t> frame) {
    {
        std::lock_guard<std::mutex> lock(m_OutMutex);
        m_Queue.PushControl(std::move(frame));
    }
    Wake();
}

// A token lets its holder speak to the whole auction, so it goes only to a
// server that shows a certificate the house named: anyone can answer at a
// server's address, and Mumble servers' certificates are self-signed. Any
// other server gets the login without it (the server password still goes,
// bidders need it to listen), and we listen there.
void CMumbleSession::SendVersionAndAuthenticate() {
    const std::vector<std::string>& trusted = m_Settings.serverCertificates;
    const std::string& server = m_Channel.PeerFingerprint();
    if (m_Settings.accessTokens.empty() ||
        std::find(trusted.begin(), trusted.end(), server) != trusted.end()) {
        QueueControl(LoginFrames(m_strServerName, m_Settings.password, m_Settings.accessTokens));
        return;
    }
    m_bTokenWithheld = true;
    LibLog::Write(LibLog::ELevel::Warning, "Connection",
                  "access token withheld: the certificate of " + m_Settings.host +
                      " is not among the server certificates (its SHA-256 fingerprint: " + server +
                      ")");
    QueueControl(LoginFrames(m_strServerName, m_Settings.password, {}));
}

void CMumbleSession::SendPing() {
    pb::Ping ping;
    ping.set_timestamp(static_cast<uint64_t>(NowMs()));
    // How the server's datagrams reach us, for its statistics.
    const CCryptStateOcb2::SStats stats = m_Udp.CryptStats();
    ping.set_good(stats.good);
    ping.set_late(stats.late);
    ping.set_lost(stats.lost);
    ping.set_resync(stats.resync);
    QueueControl(FrameMessage(EMumbleMessage::Ping, ping));
}

void CMumbleSession::SendVoice(const uint8_t* frame, size_t size, bool terminator,
                               int sequenceStep) {
    if (m_State.load() != EState::Established) return;
    const int step = sequenceStep > 0 ? sequenceStep : 1;
    {
        std::lock_guard<std::mutex> lock(m_OutMutex);
        const std::vector<uint8_t> packet =
            VoicePacket::BuildOpus(m_nVoiceSequence, frame, size, terminator);
        if (packet.empty()) return;
        m_nVoiceSequence += static_cast<uint64_t>(step);
        if (m_Route.UdpActive()) {
            // A datagram the socket refuses is lost like one lost on the way; it never goes
            // through the tunnel as well, so the server keeps sending to us the same way.
            if (m_Udp.Send(packet.data(), packet.size())) m_Route.CountSent(true);
            return;
        }
        m_Route.CountSent(false);
        m_Queue.PushVoice(
            CMumbleFraming::Frame(EMumbleMessage::UDPTunnel, packet.data(), packet.size()),
            step * VoicePacket::kMsPerSequenceStep);
    }
    if (!WriteQueuedNow()) Wake();
}

void CMumbleSession::SendVoiceCopy(const uint8_t* frame, size_t size, int framesBack,
                                   int sequenceStep) {
    if (m_State.load() != EState::Established || framesBack <= 0) return;
    const uint64_t back =
        static_cast<uint64_t>(framesBack + 1) * static_cast<uint64_t>(std::max(sequenceStep, 1));
    std::lock_guard<std::mutex> lock(m_OutMutex);
    if (!m_Route.UdpActive() || m_nVoiceSequence < back) return;
    const std::vector<uint8_t> packet =
        VoicePacket::BuildOpus(m_nVoiceSequence - back, frame, size, false);
    if (!packet.empty() && m_Udp.Send(packet.data(), packet.size())) m_Route.CountSent(true);
}

// Writes what is queued on the calling thread when the connection is free. True when all of it
// went out; false leaves the rest (a busy or closed connection, a full socket, a failed write) to
// the network thread, which the caller then wakes.
bool CMumbleSession::WriteQueuedNow() {
    // The network thread holds the lock in its callbacks, which may send.
    if (m_NetworkThread.load() == std::this_thread::get_id()) return false;
    std::unique_lock<std::mutex> io(m_IoMutex, std::try_to_lock);
    if (!io.owns_lock() || !m_bLineOpen || m_nWriteError != ERROR_ok) return false;
    thread_local bool pipeSignalBlocked = false;
    if (!pipeSignalBlocked) {
        BlockPipeSignal();
        pipeSignalBlocked = true;
    }
    TakeQueued();
    m_nWriteError = PumpOutput();
    return m_nWriteError == ERROR_ok && m_Output.empty() && !m_bWriteBlocked && !m_bVoiceHeld;
}

unsigned CMumbleSession::HandleMessage(uint16_t type, const std::vector<uint8_t>& payload) {
    switch (static_cast<EMumbleMessage>(type)) {
        case EMumbleMessage::UDPTunnel:
            return OnVoice(payload, false);
        case EMumbleMessage::Reject:
            return OnReject(payload);
        case EMumbleMessage::ServerSync:
            return OnServerSync(payload);
        case EMumbleMessage::UserState:
            return OnUserState(payload);
        case EMumbleMessage::UserRemove:
            return OnUserRemove(payload);
        case EMumbleMessage::ChannelState:
            return OnChannelState(payload);
        case EMumbleMessage::ChannelRemove:
            return OnChannelRemove(payload);
        case EMumbleMessage::Version: {
            pb::Version version;
            return ParseMessage(payload, version) ? ERROR_ok : ERROR_connection_lost;
        }
        case EMumbleMessage::Ping:
            return OnPing(payload);
        case EMumbleMessage::CryptSetup:
            return OnCryptSetup(payload);
        case EMumbleMessage::PermissionDenied:
            return OnPermissionDenied(payload);
        case EMumbleMessage::UserStats:
            return OnUserStats(payload);
        default:
            break;
    }
    if (type > kLastKnownType) {
        LibLog::Write(LibLog::ELevel::Error, "Connection",
                      "unknown message type " + std::to_string(type));
        return ERROR_connection_lost;
    }
    return ERROR_ok;  // a known message this client has no use for (CodecVersion, ...)
}

unsigned CMumbleSession::OnReject(const std::vector<uint8_t>& payload) {
    pb::Reject reject;
    if (!ParseMessage(payload, reject)) return ERROR_connection_lost;
    LogFromServer(LibLog::ELevel::Warning, "server refused us", &reject.reason());
    return ErrorForReject(reject.type());
}

unsigned CMumbleSession::OnServerSync(const std::vector<uint8_t>& payload) {
    pb::ServerSync sync;
    if (!ParseMessage(payload, sync) || !sync.has_session()) return ERROR_connection_lost;
    m_Server.OnServerSync(sync.session());
    if (sync.has_max_bandwidth() && m_Sink.onBandwidthLimit)
        m_Sink.onBandwidthLimit(
            static_cast<int>(std::min<uint32_t>(sync.max_bandwidth(), 0x7fffffff)));
    if (m_State.load() != EState::Established) {
        if (m_bEverEstablished) {
            ++m_nResumes;
            LibLog::Write(LibLog::ELevel::Info, "Connection", "connection resumed");
        }
        m_bEverEstablished = true;
        m_bEstablishedNow = true;
        SetState(EState::Established, ERROR_ok);
    }
    return ERROR_ok;
}

unsigned CMumbleSession::OnUserState(const std::vector<uint8_t>& payload) {
    pb::UserState state;
    if (!ParseMessage(payload, state)) return ERROR_connection_lost;
    const CServerState::SUserState result = m_Server.OnUserState(state);
    if (result.speechRefusedNow && !m_bTokenWithheld.load())
        LogFromServer(LibLog::ELevel::Warning, "the server does not let us speak here");
    if (result.broken) return ERROR_connection_lost;
    const auto onMove = m_Settings.callbacks.onClientMoveEvent;
    if (onMove && result.move) {
        // A new user enters our view; a known one stays visible and moves.
        const CUserList::SChange& change = *result.move;
        onMove(m_Settings.handlerId, change.clientId, change.isNew ? 0 : change.oldChannel,
               change.newChannel, change.isNew ? ENTER_VISIBILITY : RETAIN_VISIBILITY, "");
    }
    return ERROR_ok;
}

unsigned CMumbleSession::OnPermissionDenied(const std::vector<uint8_t>& payload) {
    pb::PermissionDenied denied;
    if (!ParseMessage(payload, denied)) return ERROR_connection_lost;
    LogFromServer(LibLog::ELevel::Info, "permission denied", &denied.reason());
    if (m_Server.OnPermissionDenied(denied))
        LogFromServer(LibLog::ELevel::Warning, "the server denied us speech");
    return ERROR_ok;
}

unsigned CMumbleSession::OnUserRemove(const std::vector<uint8_t>& payload) {
    pb::UserRemove removal;
    if (!ParseMessage(payload, removal)) return ERROR_connection_lost;
    const CServerState::SUserRemove result = m_Server.OnUserRemove(removal);
    if (result.wasUs) {
        LogFromServer(LibLog::ELevel::Warning, "removed from the server", &removal.reason());
        m_bRemoved = true;  // kicked or banned: going back would defy the server
        return ERROR_connection_lost;
    }
    if (!result.removed) return ERROR_ok;
    if (m_Sink.onUserGone) m_Sink.onUserGone(removal.session());
    if (m_Settings.callbacks.onClientMoveEvent) {
        m_Settings.callbacks.onClientMoveEvent(m_Settings.handlerId, result.removed->clientId,
                                               result.removed->oldChannel, 0, LEAVE_VISIBILITY,
                                               removal.reason().c_str());
    }
    return ERROR_ok;
}

unsigned CMumbleSession::OnChannelState(const std::vector<uint8_t>& payload) {
    pb::ChannelState channel;
    if (!ParseMessage(payload, channel)) return ERROR_connection_lost;
    switch (m_Server.OnChannelState(channel)) {
        case CServerState::EChannel::Known:
            return ERROR_ok;
        case CServerState::EChannel::TooMany:
            return ERROR_connection_lost;
        case CServerState::EChannel::New:
            break;
    }
    if (m_Settings.callbacks.onNewChannelEvent) {
        m_Settings.callbacks.onNewChannelEvent(m_Settings.handlerId, channel.channel_id(),
                                               channel.parent());
    }
    return ERROR_ok;
}

unsigned CMumbleSession::OnChannelRemove(const std::vector<uint8_t>& payload) {
    pb::ChannelRemove removal;
    if (!ParseMessage(payload, removal)) return ERROR_connection_lost;
    m_Server.OnChannelRemove(removal);
    return ERROR_ok;
}

// A broken voice packet costs only itself: voice is relayed from any user of
// the server, and one user's bad packet must not cut everyone off. Only a
// broken control stream ends the connection.
unsigned CMumbleSession::OnVoice(const std::vector<uint8_t>& payload, bool overUdp) {
    VoicePacket::SOpus packet;
    switch (VoicePacket::ParseFromServer(payload.data(), payload.size(), packet)) {
        case VoicePacket::EParse::Malformed:
            DropVoicePacket("malformed voice packet from server");
            return ERROR_ok;
        case VoicePacket::EParse::Ignored:
            return ERROR_ok;
        case VoicePacket::EParse::Opus:
            break;
    }
    // Our own voice comes back only as the server's loopback (see SendLoopbackVoice).
    if (m_Server.IsOwnSession(packet.session)) return ERROR_ok;
    m_Route.CountReceived(overUdp);
    if (m_Sink.onVoice && !m_Sink.onVoice(packet.session, packet.sequence, packet.payload,
                                          packet.size, packet.terminator)) {
        DropVoicePacket("voice packet that is no Opus audio");
    }
    return ERROR_ok;
}

void CMumbleSession::DropVoicePacket(const char* why) {
    const uint64_t dropped = ++m_nDroppedVoice;
    if (dropped % kDropLogEvery == 1) {
        LibLog::Write(LibLog::ELevel::Warning, "Connection",
                      std::string(why) + " dropped (" + std::to_string(dropped) + " so far)");
    }
}

void CMumbleSession::LogFromServer(LibLog::ELevel level, const std::string& what,
                                   const std::string* text) {
    uint64_t held = 0;
    if (!m_ServerTextLog.Admit(what, NowMs(), held)) return;
    std::string line = text ? what + ": " + platform::PeerText::ForLog(*text) : what;
    if (held > 0) line += " (" + std::to_string(held) + " more like this)";
    LibLog::Write(level, "Connection", line);
}

void CMumbleSession::LogHeldServerText() {
    for (const auto& [what, held] : m_ServerTextLog.TakeHeld()) {
        LibLog::Write(LibLog::ELevel::Info, "Connection",
                      what + " ... (" + std::to_string(held) + " more like this)");
    }
}

// Only while the server has been silent a while, and then once per datagram ping: a connection
// that brings answers has its address, and the list of addresses costs a netlink round trip.
bool CMumbleSession::AddressStillOurs() {
    const int64_t now = NowMs();
    if (now - m_nLastHeardMs.load() < Liveness::kAddressCheckAfterMs) return true;
    if (now < m_nNextAddressCheckMs) return true;
    m_nNextAddressCheckMs = now + Liveness::kUdpPingIntervalMs;
    return LocalAddressPresent();
}

bool CMumbleSession::Answering() const {
    const auto silentFor = std::chrono::milliseconds(NowMs() - m_nLastHeardMs.load());
    return silentFor < Liveness::kAnswerTimeout;
}

unsigned CMumbleSession::ClientsOnline(int& count) const {
    if (m_State.load() != EState::Established) return ERROR_not_connected;
    // The list of a server that stopped answering is only a memory of it.
    if (!Answering()) return ERROR_connection_lost;
    count = static_cast<int>(m_Server.UserCount());
    return ERROR_ok;
}

unsigned CMumbleSession::ClientName(anyID clientId, std::string& name) const {
    std::optional<std::string> known = m_Server.ClientName(clientId, m_Settings.nickname);
    if (!known) return ERROR_client_invalid_id;
    name = std::move(*known);
    return ERROR_ok;
}

std::optional<anyID> CMumbleSession::ClientIdOf(uint32_t session) const {
    return m_Server.ClientIdOf(session);
}

unsigned CMumbleSession::OwnClientId(anyID& clientId) const {
    if (m_State.load() != EState::Established) return ERROR_not_connected;
    const auto id = m_Server.OwnClientId();
    if (!id) return ERROR_not_connected;
    clientId = *id;
    return ERROR_ok;
}

// --- Voice datagrams ------------------------------------------------------------------------

void CMumbleSession::OpenDatagrams() {
    std::string why;
    if (!m_Udp.Open(m_Channel.Fd(), why)) {
        LibLog::Write(LibLog::ELevel::Warning, "Connection",
                      "voice stays in the TLS connection: " + why);
    }
}

void CMumbleSession::PumpDatagrams() {
    std::vector<uint8_t> plain;
    CUdpVoiceChannel::EDatagram kind{};
    for (int turn = 0; turn < kReadsPerTurn && m_Udp.Receive(plain, kind); ++turn)
        HandleDatagram(kind, plain, NowMs());
}

void CMumbleSession::HandleDatagram(CUdpVoiceChannel::EDatagram kind,
                                    const std::vector<uint8_t>& plain, int64_t nowMs) {
    switch (kind) {
        case CUdpVoiceChannel::EDatagram::Echo:
            m_nLastHeardMs = nowMs;
            m_Route.OnEcho(nowMs);
            return;
        case CUdpVoiceChannel::EDatagram::Voice:
            m_nLastHeardMs = nowMs;
            m_Route.OnVoiceDatagram(nowMs);
            OnVoice(plain, true);
            return;
        case CUdpVoiceChannel::EDatagram::Undecryptable:
            // Its nonce ran away from ours or it rekeyed: ask for it again, as Mumble clients do.
            if (m_Route.OnDecryptFailed(nowMs)) {
                LibLog::Write(LibLog::ELevel::Info, "Connection",
                              "voice datagrams fail, resynchronising");
                QueueControl(FrameMessage(EMumbleMessage::CryptSetup, pb::CryptSetup()));
            }
            return;
        case CUdpVoiceChannel::EDatagram::Dropped:
            return;
    }
}

unsigned CMumbleSession::OnCryptSetup(const std::vector<uint8_t>& payload) {
    pb::CryptSetup setup;
    if (!ParseMessage(payload, setup)) return ERROR_connection_lost;
    const int64_t now = NowMs();
    if (setup.has_key() && setup.has_client_nonce() && setup.has_server_nonce()) {
        if (!m_Udp.SetKey(setup.key(), setup.client_nonce(), setup.server_nonce())) {
            LibLog::Write(LibLog::ELevel::Warning, "Connection",
                          "unusable voice key from server, voice stays in the TLS connection");
            return ERROR_ok;
        }
        m_Route.OnKeyed(now);
        return ERROR_ok;
    }
    if (setup.has_server_nonce()) {
        if (m_Udp.SetDecryptNonce(setup.server_nonce())) m_Route.OnResynced(now);
        return ERROR_ok;
    }
    // The server cannot decrypt us any more and asks where our nonce stands.
    if (m_Udp.Keyed()) {
        pb::CryptSetup answer;
        answer.set_client_nonce(m_Udp.EncryptNonce());
        QueueControl(FrameMessage(EMumbleMessage::CryptSetup, answer));
    }
    return ERROR_ok;
}

unsigned CMumbleSession::OnPing(const std::vector<uint8_t>& payload) {
    pb::Ping ping;
    if (!ParseMessage(payload, ping)) return ERROR_connection_lost;
    // The server's answer counts the datagrams it got from us.
    if (ping.has_good()) m_Route.OnServerLossReport(ping.good(), ping.lost(), NowMs());
    return ERROR_ok;
}

// A round of questions for the listeners' counts while we talk (voice went out since the last
// round); none from a client that only listens.
void CMumbleSession::AskListenerStats() {
    for (uint32_t session : m_Route.NextListenerRound(m_Server.ChannelMates(), NowMs())) {
        pb::UserStats question;
        question.set_session(session);
        question.set_stats_only(true);
        QueueControl(FrameMessage(EMumbleMessage::UserStats, question));
    }
}

unsigned CMumbleSession::OnUserStats(const std::vector<uint8_t>& payload) {
    pb::UserStats stats;
    if (!ParseMessage(payload, stats)) return ERROR_connection_lost;
    if (stats.has_session() && stats.has_from_server())
        m_Route.OnListenerStats(stats.session(), stats.from_server().good(),
                                stats.from_server().lost(), NowMs());
    return ERROR_ok;
}

void CMumbleSession::SendUdpPingIfDue(int64_t nowMs) {
    if (m_Udp.Fd() < 0 || !m_Udp.Keyed() || !m_Route.TakeUdpPing(nowMs)) return;
    m_Udp.SendPing(static_cast<uint64_t>(nowMs));
}

void CMumbleSession::UpdateVoicePath(int64_t nowMs) {
    switch (m_Route.UpdatePath(nowMs)) {
        case CVoiceRoute::EPath::None:
            return;
        case CVoiceRoute::EPath::ProbeTunnel:
            // The server's answer to a ping shows whether the tunnel still carries anything
            // before voice is moved into it.
            SendPing();
            return;
        case CVoiceRoute::EPath::ToUdp:
            LibLog::Write(LibLog::ELevel::Info, "Connection", "voice over UDP");
            SendLoopbackVoice();
            return;
        case CVoiceRoute::EPath::ToTunnel:
            LibLog::Write(LibLog::ELevel::Warning, "Connection",
                          std::string("UDP lost (to server ") +
                              (m_Route.UplinkWorks(nowMs) ? "works" : "fails") + ", from server " +
                              (m_Route.DownlinkWorks(nowMs) ? "works" : "fails") +
                              "), voice in the TLS connection");
            SendTunnelPing();
            return;
    }
}

// A server sends a client's voice as datagrams until that client sends voice through the
// tunnel, then through the tunnel until it sends a voice datagram again. A voice ping through the
// tunnel makes it switch a listener that never talks.
void CMumbleSession::SendTunnelPing() {
    std::vector<uint8_t> ping{
        static_cast<uint8_t>(static_cast<uint8_t>(VoicePacket::ECodec::Ping) << 5)};
    Varint::Append(NowMs(), ping);
    QueueControl(CMumbleFraming::Frame(EMumbleMessage::UDPTunnel, ping.data(), ping.size()));
}

// And back: an empty end-of-spurt voice datagram aimed at the server's loopback target, which
// only we get back (and ignore), switches the server to datagrams for us again.
void CMumbleSession::SendLoopbackVoice() {
    uint64_t sequence = 0;
    {
        std::lock_guard<std::mutex> lock(m_OutMutex);
        sequence = m_nVoiceSequence;
    }
    const std::vector<uint8_t> packet =
        VoicePacket::BuildOpus(sequence, nullptr, 0, true, VoicePacket::kTargetServerLoopback);
    m_Udp.Send(packet.data(), packet.size());
}

CMumbleSession::SVoiceTransport CMumbleSession::VoiceTransport() const {
    const CUdpVoiceChannel::SCounts datagrams = m_Udp.Counts();
    const CVoiceRoute::SCounts voice = m_Route.Counts();
    SVoiceTransport transport;
    transport.sentUdp = voice.sentUdp;
    transport.sentTunnel = voice.sentTunnel;
    transport.receivedUdp = voice.receivedUdp;
    transport.receivedTunnel = voice.receivedTunnel;
    transport.droppedDatagrams = datagrams.dropped;
    transport.foreignDatagrams = datagrams.foreign;
    transport.resyncs = m_Udp.CryptStats().resync;
    transport.udpSilences = voice.udpSilences;
    transport.udpActive = m_Route.UdpActive();
    return transport;
}

}  // namespace voicesdk
