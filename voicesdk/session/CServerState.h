#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "voicesdk/session/CUserList.h"
#include "voicesdk/wire/MumbleControl.pb.h"

namespace voicesdk {

// What a server's control messages tell of it: its users and channels, which
// user is ours, and whether it lets us speak. It takes the parsed messages and
// answers what changed; it calls no one and writes no log, so the session's
// tests drive it without a socket, and the session tells the program and the
// log. Thread-safe: the thread that handles the server's messages writes it,
// any thread reads it.
class CServerState {
public:
    // Only the channels' ids are kept; a server announcing more than this is
    // broken.
    static constexpr size_t kMaxChannels = 0xFFFF;

    // `ownName` is the name we log in with: it marks our own state before the
    // server's welcome names our session.
    explicit CServerState(std::string ownName);

    struct SUserState {
        // A new user beyond the list's bound: the server is broken.
        bool broken = false;
        // A user entered our view (isNew) or moved to another channel.
        std::optional<CUserList::SChange> move;
        // Our own flags refuse us speech now, and did not before.
        bool speechRefusedNow = false;
    };
    SUserState OnUserState(const zelto::mumble::UserState& state);

    struct SUserRemove {
        bool wasUs = false;
        // The user we knew that left our view.
        std::optional<CUserList::SChange> removed;
    };
    SUserRemove OnUserRemove(const zelto::mumble::UserRemove& removal);

    enum class EChannel { Known, New, TooMany };
    EChannel OnChannelState(const zelto::mumble::ChannelState& channel);
    void OnChannelRemove(const zelto::mumble::ChannelRemove& removal);

    // True when the server denied our own speech: it stays refused until the
    // server lifts a suppression of ours.
    bool OnPermissionDenied(const zelto::mumble::PermissionDenied& denied);
    void OnServerSync(uint32_t ownSession);

    // Forgets the connection's server; the sessions of the users it knew.
    std::vector<uint32_t> Clear();

    // The server suppressed or muted us, or denied us speech.
    bool SpeechRefused() const {
        return m_bSuppressed.load() || m_bMuted.load() || m_bSpeechDenied.load();
    }
    size_t UserCount() const;
    bool IsOwnSession(uint32_t session) const;
    // The other users of our own channel; none before the server named our session.
    std::vector<uint32_t> ChannelMates() const;
    // The name a client has for the program: `ownNickname` for ours, the
    // server's without the suffix of our naming (Nickname) for the others.
    std::optional<std::string> ClientName(uint16_t clientId, const std::string& ownNickname) const;
    std::optional<uint16_t> ClientIdOf(uint32_t session) const;
    std::optional<uint16_t> OwnClientId() const;

private:
    bool IsOwnState(uint32_t session, const std::string* name) const;
    bool OnOwnSpeechFlags(std::optional<bool> muted, std::optional<bool> suppressed);

    const std::string m_strOwnName;

    mutable std::mutex m_Mutex;  // guards the users, our session and the channels
    CUserList m_Users;
    std::optional<uint32_t> m_OwnSession;
    std::set<uint32_t> m_Channels;

    // Written by the thread that handles the server's messages, read by the
    // sending threads.
    std::atomic<bool> m_bSuppressed{false};
    std::atomic<bool> m_bMuted{false};
    std::atomic<bool> m_bSpeechDenied{false};
};

}  // namespace voicesdk
