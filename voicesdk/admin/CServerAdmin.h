#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "voicesdk/transport/CTlsChannel.h"
#include "voicesdk/wire/CMumbleFraming.h"

namespace voicesdk {

// A short administrative connection to a Mumble server as one of its
// registered users (murmur's SuperUser, for instance): it connects, logs in,
// reads and replaces a channel's groups and access rules (ACL), makes
// channels, and asks for registered users' names (QueryUsers), as murmur
// speaks them. It sends no voice and no pings: its requests, paced a second
// apart at most, keep it far inside the server's idle limit.
//
// Connecting and logging in are two steps, so that the owner can see which
// certificate the server presented (PeerFingerprint) before a password
// leaves: a Mumble server's certificate is self-signed, and only its
// fingerprint tells the house's server from another at the same address.
//
// Blocking: every step waits at most kAnswerTimeout for the server, after
// waiting for room under the server's message limit (a second a request
// beyond the first few). One thread uses an object; texts are UTF-8.
class CServerAdmin {
public:
    enum class EResult {
        Ok,
        Unreachable,    // no TCP connection or TLS handshake
        WrongPassword,  // the server refused the user's password
        Refused,        // the server refused the login for another reason
        Denied,         // the server does not let this user do that
        NoAnswer,       // nothing came in time
        Broken,         // the connection closed or carried what no server sends
    };

    // One access rule, for a group or for a registered user.
    struct SRule {
        bool bApplyHere = true;
        bool bApplySubs = true;
        bool bInherited = false;  // comes from a parent channel; never sent back
        std::optional<uint32_t> nUserId{};
        std::string strGroup{};  // when there is no user id
        uint32_t nGrant = 0;     // MumblePermission bits
        uint32_t nDeny = 0;
    };
    struct SGroup {
        std::string strName{};
        bool bInherited = false;  // defined in a parent channel
        bool bInherit = true;
        bool bInheritable = true;
        std::vector<uint32_t> aAdd{};
        std::vector<uint32_t> aRemove{};
        std::vector<uint32_t> aInheritedMembers{};  // read only
    };
    // A channel as the server announced it (ChannelState); the root has no parent.
    struct SChannel {
        std::optional<uint32_t> nParent{};
        std::string strName{};
    };
    struct SChannelRules {
        uint32_t nChannel = 0;
        bool bInheritRules = true;
        std::vector<SGroup> aGroups{};
        std::vector<SRule> aRules{};  // in the order the server applies them
    };

    static constexpr std::chrono::seconds kAnswerTimeout{10};
    // More channels than any auction house has; a server that announces more
    // is taken for a broken one rather than kept in memory.
    static constexpr size_t kMaxChannels = 10000;
    // Channel names are kept for messages only, cut to this many bytes.
    static constexpr size_t kMaxChannelName = 1024;
    // Requests are paced below murmur's default message limit (see WaitForRoom).
    static constexpr double kBurst = 4;
    static constexpr double kRatePerSecond = 1;

    CServerAdmin() = default;
    CServerAdmin(const CServerAdmin&) = delete;
    CServerAdmin& operator=(const CServerAdmin&) = delete;

    // Connects with a new identity and completes the TLS handshake; nothing
    // else is sent. Ok once the server presented a certificate.
    EResult Connect(const std::string& host, uint16_t port);
    // SHA-256 of the connected server's certificate (CertificateFingerprint's
    // form); empty before Connect() succeeded.
    const std::string& PeerFingerprint() const { return m_Channel.PeerFingerprint(); }
    // Logs in on the connection Connect() opened; Ok once the server welcomed
    // us, which it does after it announced every channel (Channels()).
    EResult LogIn(const std::string& user, const std::string& password);
    // Every channel the server announced since the login, by id.
    const std::map<uint32_t, SChannel>& Channels() const { return m_Channels; }
    // Makes a permanent channel `name` under `parent` and gives back its id
    // once the server announced it.
    EResult MakeChannel(uint32_t parent, const std::string& name, uint32_t& id);
    EResult QueryRules(uint32_t channel, SChannelRules& rules);
    // Replaces the channel's own groups and rules (inherited rules are left
    // out). The server does not answer a change: read the rules again to see
    // what it kept.
    EResult SetRules(const SChannelRules& rules);
    // Names of registered users by id; ids the server does not know are left out.
    EResult QueryUserNames(const std::vector<uint32_t>& ids,
                           std::map<uint32_t, std::string>& names);
    // What the server or the connection said of the last result other than Ok; a server's
    // reason comes as PeerText::ForLog leaves it, fit to be printed.
    const std::string& Detail() const { return m_strDetail; }

private:
    EResult Send(const std::vector<uint8_t>& bytes);
    // Reads until a message of type `wanted` arrives; a refusal or a denial
    // ends the wait with its result.
    EResult Await(EMumbleMessage wanted, std::vector<uint8_t>& payload);
    EResult TakeFrame(EMumbleMessage wanted, uint16_t type, const std::vector<uint8_t>& payload);
    bool WaitFor(short events);
    EResult Fail(EResult result, std::string detail);
    // Waits until `messages` more stay within the server's message limit.
    void WaitForRoom(int messages);
    // Keeps what ChannelState and ChannelRemove say; Broken for an unreadable
    // one or one channel too many.
    EResult TakeChannelNews(uint16_t type, const std::vector<uint8_t>& payload);

    CTlsChannel m_Channel;
    CMumbleFraming m_Framing;
    std::chrono::steady_clock::time_point m_Deadline;
    const std::atomic<bool> m_bNeverStop{false};
    std::string m_strDetail;
    std::map<uint32_t, SChannel> m_Channels;
    double m_fBucket = 0;  // messages the server may still count against us
    std::chrono::steady_clock::time_point m_LastLeak{};
};

}  // namespace voicesdk
