#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace voicesdk {

// The users the server announced, by Mumble session number, each with the
// 16-bit client id handed to the program (Mumble sessions are 32-bit). Not
// thread-safe: its owner, CServerState, guards it.
class CUserList {
public:
    struct SChange {
        bool isNew = false;
        bool channelChanged = false;
        uint16_t clientId = 0;
        uint32_t oldChannel = 0;
        uint32_t newChannel = 0;
    };

    // Every user needs a distinct non-zero 16-bit client id.
    static constexpr size_t kMaxUsers = 0xFFFF;
    // Longer names are cut: Mumble limits names far below this, and a hostile
    // server must not make the list hold megabytes per user.
    static constexpr size_t kMaxNameBytes = 512;

    bool Full() const { return m_Users.size() >= kMaxUsers; }
    bool Knows(uint32_t session) const { return m_Users.count(session) != 0; }

    // Adds or updates a user from a UserState message; absent fields keep
    // their value. A new user needs !Full().
    SChange Update(uint32_t session, const std::optional<std::string>& name,
                   const std::optional<uint32_t>& channel);
    // Removes a user; the removed entry's client id and channel, if it was known.
    std::optional<SChange> Remove(uint32_t session);

    size_t Count() const { return m_Users.size(); }
    std::vector<uint32_t> Sessions() const;
    // The users in `channel`, by session.
    std::vector<uint32_t> SessionsIn(uint32_t channel) const;
    std::optional<uint32_t> ChannelOf(uint32_t session) const;
    std::optional<uint16_t> ClientIdOf(uint32_t session) const;
    std::optional<uint32_t> SessionOf(uint16_t clientId) const;
    std::optional<std::string> NameOf(uint16_t clientId) const;
    void Clear();

private:
    struct SUser {
        std::string name;
        uint32_t channel = 0;
        uint16_t clientId = 0;
    };
    uint16_t AllocateClientId(uint32_t session) const;
    void MarkClientId(uint16_t clientId, bool used);

    std::map<uint32_t, SUser> m_Users;
    std::map<uint16_t, uint32_t> m_SessionByClientId;
    // One bit per client id in use, so a free one is found by looking at
    // 64 ids at a time: a hostile server's sparse session numbers cannot make
    // each new user cost a walk over every id taken.
    static constexpr size_t kIdWords = 0x10000 / 64;
    std::array<uint64_t, kIdWords> m_UsedIds{};
};

}  // namespace voicesdk
