#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "voicesdk/admin/CServerAdmin.h"
#include "voicesdk/wire/MumblePermission.h"

// The root channel rules that keep a Mumble server's floor to the holders of
// one speaker token, for this channel and every sub-channel that inherits
// them: everyone may enter and listen; no one may speak, whisper, write text
// or make channels; holders of the token may speak. The two rules come last,
// so they outrank every earlier rule; rules the server has for other groups
// and users stay as they are, in their order. Locking again, also with
// another token, replaces the two rules a lock set before.
//
// A sub-channel that does not inherit the root's rules, or gives back what
// they deny, gets the same two rules after its own (its inheritance stays as
// the house set it). Whether a channel is open is judged as murmur evaluates
// rules (ChanACL::effectivePermissions), for a user without the token, read
// cautiously: a rule that grants counts when such a user may be one it is
// for, a rule that denies only when every such user is.
class CSpeakerLock {
public:
    using SRule = voicesdk::CServerAdmin::SRule;
    using SChannelRules = voicesdk::CServerAdmin::SChannelRules;

    static constexpr uint32_t kRootChannel = 0;
    static constexpr uint32_t kEveryoneGrant =
        voicesdk::MumblePermission::kTraverse | voicesdk::MumblePermission::kEnter;
    static constexpr uint32_t kEveryoneDeny =
        voicesdk::MumblePermission::kSpeak | voicesdk::MumblePermission::kWhisper |
        voicesdk::MumblePermission::kTextMessage | voicesdk::MumblePermission::kMakeChannel |
        voicesdk::MumblePermission::kMakeTempChannel;
    static constexpr uint32_t kHolderGrant = voicesdk::MumblePermission::kSpeak;
    // What no user without the token may do anywhere: what the lock denies,
    // and changing the rules.
    static constexpr uint32_t kClosedBits = kEveryoneDeny | voicesdk::MumblePermission::kWrite;

    // A channel of the server with its rules.
    struct SChannel {
        std::optional<uint32_t> nParent{};  // none for the root
        std::string strName{};
        SChannelRules rules{};
    };
    using SChannels = std::map<uint32_t, SChannel>;

    // The channel's own rules with the lock's two at the end.
    static SChannelRules Locked(const SChannelRules& current, const std::string& token);

    struct SVerdict {
        bool bLocked = false;
        std::string strWhy;          // when not locked
        int nTokenRules = 0;         // tokens whose holders may speak
        std::vector<SRule> aOthers;  // later rules that give back what the lock denies
    };
    // Whether the rules lock the floor as Locked() does.
    static SVerdict Judge(const SChannelRules& rules);

    // Which of kClosedBits a user without the token may use in `channel`:
    // murmur's defaults, then from the root down each channel's rules that
    // reach `channel` (those for sub-channels above it, its own for itself),
    // later ones over earlier ones, starting again from the defaults at a
    // channel that does not inherit. Parents that are missing or form a loop
    // end the climb.
    static uint32_t OpenBits(const SChannels& channels, uint32_t channel);
    // Channels where a user without the token may use any of kClosedBits,
    // parents before their sub-channels.
    static std::vector<uint32_t> OpenChannels(const SChannels& channels);
    // The channels a lock with `token` changes, with their new rules: the
    // root, then, parents first, each channel that is open once the channels
    // above it are locked or that holds a lock's rules of its own (an old
    // token there is replaced).
    static SChannels LockedChannels(const SChannels& channels, const std::string& token);
    // "Root/auction/side": the channel's name after its parents' names.
    static std::string ChannelPath(const SChannels& channels, uint32_t channel);
    // "speak, whisper, ...": what the bits of kClosedBits let a user do.
    static std::string BitsText(uint32_t bits);

    // Lines that say what the rules let everyone and the token's holders do
    // (never the token), and which other rules stay; `names` names users.
    static std::string Describe(const SChannelRules& rules,
                                const std::map<uint32_t, std::string>& names);
    // Users the rules name, for asking the server their names.
    static std::vector<uint32_t> UsersIn(const std::vector<SRule>& rules);
    // Whom the rules are for, as "@group", "user NAME" or "holders of a token"
    // (a token is a secret and stays unsaid), separated by commas.
    static std::string Owners(const std::vector<SRule>& rules,
                              const std::map<uint32_t, std::string>& names);

private:
    static bool IsEveryoneRule(const SRule& rule);
    static bool IsHolderRule(const SRule& rule);
    // Channels from the root down, then those the root does not lead to.
    static std::vector<uint32_t> ParentsFirst(const SChannels& channels);
};
