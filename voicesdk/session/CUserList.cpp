#include "voicesdk/session/CUserList.h"

namespace voicesdk {

CUserList::SChange CUserList::Update(uint32_t session, const std::optional<std::string>& name,
                                     const std::optional<uint32_t>& channel) {
    SChange change;
    auto found = m_Users.find(session);
    if (found == m_Users.end()) {
        SUser user;
        user.clientId = AllocateClientId(session);
        m_SessionByClientId[user.clientId] = session;
        MarkClientId(user.clientId, true);
        found = m_Users.emplace(session, std::move(user)).first;
        change.isNew = true;
    }
    SUser& user = found->second;
    change.oldChannel = user.channel;
    if (name) user.name = name->substr(0, kMaxNameBytes);
    if (channel) user.channel = *channel;
    change.clientId = user.clientId;
    change.newChannel = user.channel;
    change.channelChanged = !change.isNew && change.oldChannel != change.newChannel;
    return change;
}

std::optional<CUserList::SChange> CUserList::Remove(uint32_t session) {
    const auto found = m_Users.find(session);
    if (found == m_Users.end()) return std::nullopt;
    SChange change;
    change.clientId = found->second.clientId;
    change.oldChannel = found->second.channel;
    m_SessionByClientId.erase(found->second.clientId);
    MarkClientId(found->second.clientId, false);
    m_Users.erase(found);
    return change;
}

std::optional<uint16_t> CUserList::ClientIdOf(uint32_t session) const {
    const auto found = m_Users.find(session);
    if (found == m_Users.end()) return std::nullopt;
    return found->second.clientId;
}

std::optional<uint32_t> CUserList::SessionOf(uint16_t clientId) const {
    const auto found = m_SessionByClientId.find(clientId);
    if (found == m_SessionByClientId.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> CUserList::NameOf(uint16_t clientId) const {
    const auto session = SessionOf(clientId);
    if (!session) return std::nullopt;
    return m_Users.at(*session).name;
}

std::vector<uint32_t> CUserList::Sessions() const {
    std::vector<uint32_t> sessions;
    sessions.reserve(m_Users.size());
    for (const auto& entry : m_Users) sessions.push_back(entry.first);
    return sessions;
}

std::vector<uint32_t> CUserList::SessionsIn(uint32_t channel) const {
    std::vector<uint32_t> sessions;
    for (const auto& entry : m_Users) {
        if (entry.second.channel == channel) sessions.push_back(entry.first);
    }
    return sessions;
}

std::optional<uint32_t> CUserList::ChannelOf(uint32_t session) const {
    const auto found = m_Users.find(session);
    if (found == m_Users.end()) return std::nullopt;
    return found->second.channel;
}

void CUserList::Clear() {
    m_Users.clear();
    m_SessionByClientId.clear();
    m_UsedIds.fill(0);
}

void CUserList::MarkClientId(uint16_t clientId, bool used) {
    const uint64_t bit = uint64_t{1} << (clientId % 64);
    uint64_t& word = m_UsedIds[clientId / 64];
    word = used ? (word | bit) : (word & ~bit);
}

// Murmur numbers sessions from 1 upwards, so the low 16 bits are normally the
// session itself; a long-running server may wrap, and then the next free id
// is taken. Id 0 is never handed out.
uint16_t CUserList::AllocateClientId(uint32_t session) const {
    const uint16_t wanted = static_cast<uint16_t>(session);
    // From the wanted id upwards, 64 ids at a time, wrapping round once; id 0 counts as taken.
    for (size_t step = 0; step <= kIdWords; ++step) {
        const size_t index = (wanted / 64 + step) % kIdWords;
        uint64_t taken = m_UsedIds[index] | (index == 0 ? uint64_t{1} : 0);
        // The ids below the wanted one in its own word come last, after the wrap.
        if (step == 0) taken |= (uint64_t{1} << (wanted % 64)) - 1;
        if (taken != ~uint64_t{0})
            return static_cast<uint16_t>(index * 64 + __builtin_ctzll(~taken));
    }
    return 0;  // 65535 users: cannot happen on a murmur server (its limit is far lower)
}

}  // namespace voicesdk
