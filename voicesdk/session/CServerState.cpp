/*
 * Turns the server's messages into what the session knows of users, channels and its own right to
 * speak, and answers queries from that. Users, channels and our own session number are guarded by
 * m_Mutex, while the speech flags are read and written outside it. Until OnServerSync names our
 * session, the queries about ourselves come back empty and our own state is recognised by name.
 * Clear brings everything back to that point, so that nothing of one connection leaks into the
 * next.
 */
#include "voicesdk/session/CServerState.h"

#include "voicesdk/session/Nickname.h"
#include "voicesdk/wire/MumblePermission.h"

namespace voicesdk {

namespace {

constexpr uint32_t kDeniedPermission = 1;  // PermissionDenied's type: a permission was missing

}  // namespace

CServerState::CServerState(std::string ownName) : m_strOwnName(std::move(ownName)) {}

CServerState::SUserState CServerState::OnUserState(const zelto::mumble::UserState& state) {
    SUserState result;
    if (!state.has_session()) return result;  // a server only omits it in replies we never ask for
    // This has to come before the lock below: IsOwnState takes m_Mutex itself, and a std::mutex
    // must not be locked twice by one thread.
    if (IsOwnState(state.session(), state.has_name() ? &state.name() : nullptr)) {
        // A server sends only the flags that change; a deafened user is muted too.
        std::optional<bool> muted, suppressed;
        // With only deaf = true in the message, mute() reads as false and muted becomes true. With
        // neither flag present, muted stays empty and the stored flag is left alone.
        if (state.has_mute() || state.has_deaf()) muted = state.mute() || state.deaf();
        if (state.has_suppress()) suppressed = state.suppress();
        result.speechRefusedNow = OnOwnSpeechFlags(muted, suppressed);
    }
    std::optional<std::string> name;
    std::optional<uint32_t> channel;
    if (state.has_name()) name = state.name();
    if (state.has_channel_id()) channel = state.channel_id();
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A full list refuses only sessions it does not know yet; users already in it can still move
    // or change their name.
    if (m_Users.Full() && !m_Users.Knows(state.session())) {
        result.broken = true;
        return result;
    }
    const CUserList::SChange change = m_Users.Update(state.session(), name, channel);
    // A change of name alone is stored but not reported as a move.
    if (change.isNew || change.channelChanged) result.move = change;
    return result;
}

// Our own state comes before the server's welcome names our session: until
// then it is the state that carries the name we logged in with.
bool CServerState::IsOwnState(uint32_t session, const std::string* name) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Once the session is known the name no longer counts, so a state with our name but another
    // session is not taken for ours.
    if (m_OwnSession) return *m_OwnSession == session;
    return name && *name == m_strOwnName;
}

// Returns true only on the step from allowed to refused. If we are muted first and suppressed
// later, the second call returns false, as speech was refused already. An empty argument leaves
// its flag as it was.
bool CServerState::OnOwnSpeechFlags(std::optional<bool> muted, std::optional<bool> suppressed) {
    const bool wasRefused = SpeechRefused();
    if (muted) m_bMuted = *muted;
    if (suppressed) {
        m_bSuppressed = *suppressed;
        // The server lets us speak again: an earlier denial is over as well.
        if (!*suppressed) m_bSpeechDenied = false;
    }
    return !wasRefused && SpeechRefused();
}

CServerState::SUserRemove CServerState::OnUserRemove(const zelto::mumble::UserRemove& removal) {
    SUserRemove result;
    if (!removal.has_session()) return result;
    std::lock_guard<std::mutex> lock(m_Mutex);
    result.removed = m_Users.Remove(removal.session());
    // Before OnServerSync there is no own session, so wasUs is false for whichever user is
    // removed.
    result.wasUs = m_OwnSession && *m_OwnSession == removal.session();
    return result;
}

CServerState::EChannel CServerState::OnChannelState(const zelto::mumble::ChannelState& channel) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Checked before the limit, so an update of a known channel counts as Known even when the set
    // is full.
    if (!channel.has_channel_id() || m_Channels.count(channel.channel_id()) != 0)
        return EChannel::Known;
    if (m_Channels.size() >= kMaxChannels) return EChannel::TooMany;
    m_Channels.insert(channel.channel_id());
    return EChannel::New;
}

void CServerState::OnChannelRemove(const zelto::mumble::ChannelRemove& removal) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Channels.erase(removal.channel_id());
}

// Murmur keeps a user without the right to speak suppressed; a server may also
// answer voice with a denial. Either way what we would send is dropped there.
bool CServerState::OnPermissionDenied(const zelto::mumble::PermissionDenied& denied) {
    constexpr uint32_t kSpeech = MumblePermission::kSpeak | MumblePermission::kWhisper;
    const bool aboutSpeech =
        denied.type() == kDeniedPermission && (denied.permission() & kSpeech) != 0;
    // A denial that names no session is taken as meant for us.
    bool aboutUs = !denied.has_session();
    if (!aboutUs) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        aboutUs = m_OwnSession && *m_OwnSession == denied.session();
    }
    if (!aboutSpeech || !aboutUs) return false;
    m_bSpeechDenied = true;
    return true;
}

void CServerState::OnServerSync(uint32_t ownSession) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_OwnSession = ownSession;
}

std::vector<uint32_t> CServerState::Clear() {
    std::vector<uint32_t> gone;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Copied before the list is emptied, so that the caller still learns which sessions went
        // away.
        gone = m_Users.Sessions();
        m_Users.Clear();
        m_OwnSession.reset();
        m_Channels.clear();
    }
    m_bSuppressed = false;
    m_bMuted = false;
    m_bSpeechDenied = false;
    return gone;
}

size_t CServerState::UserCount() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Users.Count();
}

bool CServerState::IsOwnSession(uint32_t session) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_OwnSession && *m_OwnSession == session;
}

std::vector<uint32_t> CServerState::ChannelMates() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::optional<uint32_t> channel =
        m_OwnSession ? m_Users.ChannelOf(*m_OwnSession) : std::nullopt;
    // Empty as well when our session is known but its channel is not.
    if (!channel) return {};
    std::vector<uint32_t> mates = m_Users.SessionsIn(*channel);
    std::erase(mates, *m_OwnSession);
    return mates;
}

std::optional<std::string> CServerState::ClientName(uint16_t clientId,
                                                    const std::string& ownNickname) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto session = m_Users.SessionOf(clientId);
    if (!session) return std::nullopt;
    // Our own name comes back as the caller passed it, without the conversion that other users'
    // names go through.
    if (m_OwnSession && *session == *m_OwnSession) return ownNickname;
    return Nickname::ForProgram(m_Users.NameOf(clientId).value_or(std::string()));
}

std::optional<uint16_t> CServerState::ClientIdOf(uint32_t session) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Users.ClientIdOf(session);
}

std::optional<uint16_t> CServerState::OwnClientId() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_OwnSession ? m_Users.ClientIdOf(*m_OwnSession) : std::nullopt;
}

}  // namespace voicesdk
