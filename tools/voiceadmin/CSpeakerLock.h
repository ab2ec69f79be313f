#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "voicesdk/CServerAdmin.h"
#include "voicesdk/MumblePermission.h"

// The root channel rules that keep a Mumble server's floor to the holders of
// one speaker token, for this channel and every sub-channel that inherits
// them: everyone may enter and listen; no one may speak, whisper, write text
// or make channels; holders of the token may speak. The two rules come last,
// so they outrank every earlier rule; rules the server has for other groups
// and users stay as they are, in their order. Locking again, also with
// another token, replaces the two rules a lock set before.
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
};
