#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "voicesdk/CMumbleFraming.h"
#include "voicesdk/CTlsChannel.h"

namespace voicesdk {

// A short administrative connection to a Mumble server as one of its
// registered users (murmur's SuperUser, for instance): it logs in, reads and
// replaces a channel's groups and access rules (ACL), and asks for registered
// users' names (QueryUsers), as murmur speaks them. It sends no voice and no
// pings: it lives for a few requests, far below the server's idle limit.
//
// Blocking: every step waits at most kAnswerTimeout for the server. One
// thread uses an object; texts are UTF-8.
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
    struct SChannelRules {
        uint32_t nChannel = 0;
        bool bInheritRules = true;
        std::vector<SGroup> aGroups{};
        std::vector<SRule> aRules{};  // in the order the server applies them
    };

    static constexpr std::chrono::seconds kAnswerTimeout{10};

    CServerAdmin() = default;
    CServerAdmin(const CServerAdmin&) = delete;
    CServerAdmin& operator=(const CServerAdmin&) = delete;

    // Connects with a new identity and logs in; Ok once the server welcomed us.
    EResult LogIn(const std::string& host, uint16_t port, const std::string& user,
                  const std::string& password);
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

    CTlsChannel m_Channel;
    CMumbleFraming m_Framing;
    std::chrono::steady_clock::time_point m_Deadline;
    const std::atomic<bool> m_bNeverStop{false};
    std::string m_strDetail;
};

}  // namespace voicesdk
