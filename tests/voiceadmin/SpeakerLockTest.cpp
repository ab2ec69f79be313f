// The lock's rules on a copy of a root channel's rules, without a server:
// what it adds, what it keeps, and how it judges rules it finds.
#include <gtest/gtest.h>

#include "tools/voiceadmin/CSpeakerLock.h"

namespace {

using SRule = CSpeakerLock::SRule;
namespace Perm = voicesdk::MumblePermission;

// Fields not set here keep their defaults: no user id, and the default reach flags. The expected
// rules below are built with this helper too, so SameRule also checks that the lock leaves
// bApplyHere and bApplySubs at their defaults in its own two rules.
SRule GroupRule(const std::string& group, uint32_t grant, uint32_t deny = 0) {
    SRule rule;
    rule.strGroup = group;
    rule.nGrant = grant;
    rule.nDeny = deny;
    return rule;
}

// A rule is for a user when nUserId holds a value; strGroup then stays as SRule leaves it.
SRule UserRule(uint32_t user, uint32_t grant) {
    SRule rule;
    rule.nUserId = user;
    rule.nGrant = grant;
    return rule;
}

// Murmur's rules of a new server's root channel.
CSpeakerLock::SChannelRules NewServerRules() {
    CSpeakerLock::SChannelRules rules;
    rules.aGroups.push_back({.strName = "admin"});
    rules.aRules = {GroupRule("admin", Perm::kWrite), GroupRule("auth", Perm::kMakeTempChannel),
                    GroupRule("all", 0x80000)};
    // One rule differs from the defaults in its reach, so a lock that rewrote the flags of the
    // rules it keeps would fail the comparison with this list.
    rules.aRules.back().bApplySubs = false;
    return rules;
}

// bInherited is left out of the comparison.
bool SameRule(const SRule& a, const SRule& b) {
    return a.bApplyHere == b.bApplyHere && a.bApplySubs == b.bApplySubs && a.nUserId == b.nUserId &&
           a.strGroup == b.strGroup && a.nGrant == b.nGrant && a.nDeny == b.nDeny;
}

// The sizes are compared first because this form of std::equal takes no end for b and would read
// past a shorter one.
bool SameRules(const std::vector<SRule>& a, const std::vector<SRule>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameRule);
}

TEST(SpeakerLock, AddsItsTwoRulesLastAndKeepsTheOthers) {
    const CSpeakerLock::SChannelRules before = NewServerRules();
    const CSpeakerLock::SChannelRules locked = CSpeakerLock::Locked(before, "token-1");
    // Three rules become five: the old ones at 0 to 2, the denial for everyone at 3, the token's
    // grant at 4.
    ASSERT_EQ(locked.aRules.size(), before.aRules.size() + 2);
    EXPECT_TRUE(SameRules({locked.aRules.begin(), locked.aRules.begin() + 3}, before.aRules));
    EXPECT_TRUE(
        SameRule(locked.aRules[3], GroupRule("all", Perm::kTraverse | Perm::kEnter,
                                             Perm::kSpeak | Perm::kWhisper | Perm::kTextMessage |
                                                 Perm::kMakeChannel | Perm::kMakeTempChannel)));
    // The grant has to follow the denial: a later rule outranks an earlier one, so in the other
    // order token holders would be silenced with everyone else.
    EXPECT_TRUE(SameRule(locked.aRules[4], GroupRule("#token-1", Perm::kSpeak)));
    EXPECT_EQ(locked.aGroups.size(), 1u);

    // Again: the same rules; with another token: that token instead.
    EXPECT_TRUE(SameRules(CSpeakerLock::Locked(locked, "token-1").aRules, locked.aRules));
    // The count must stay at five, so the rule of token-1 has to go and not merely be followed by
    // one for token-2.
    const CSpeakerLock::SChannelRules other = CSpeakerLock::Locked(locked, "token-2");
    ASSERT_EQ(other.aRules.size(), locked.aRules.size());
    EXPECT_EQ(other.aRules.back().strGroup, "#token-2");

    // Inherited rules belong to a parent and are never sent back.
    CSpeakerLock::SChannelRules inherited = before;
    // The inherited rule makes four going in; the result must still equal the five rules made from
    // the three own ones.
    inherited.aRules.insert(inherited.aRules.begin(), GroupRule("all", Perm::kSpeak));
    inherited.aRules.front().bInherited = true;
    EXPECT_TRUE(SameRules(CSpeakerLock::Locked(inherited, "token-1").aRules, locked.aRules));
}

TEST(SpeakerLock, JudgesWhetherTheFloorIsKeptToTokenHolders) {
    const CSpeakerLock::SChannelRules locked = CSpeakerLock::Locked(NewServerRules(), "t");
    struct Case {
        const char* name;
        std::vector<SRule> later;  // rules after the lock's
        bool dropLockRules;
        bool locked;
        size_t others;
    };
    // Only grants after the lock's rules count against it, and only those that give back something
    // the lock denies: speech or text does, kEnter does not. One more token that may only speak is
    // no breach, but a token that may also write text is.
    const Case cases[] = {
        {"as locked", {}, false, true, 0},
        {"a new server", {}, true, false, 0},
        {"a later group may speak", {GroupRule("helpers", Perm::kSpeak)}, false, false, 1},
        {"a later user may write text", {UserRule(7, Perm::kTextMessage)}, false, false, 1},
        {"a later rule only lets users in", {GroupRule("all", Perm::kEnter)}, false, true, 0},
        {"a second token", {GroupRule("#t2", Perm::kSpeak)}, false, true, 0},
        {"token holders may also write", {GroupRule("#t3", Perm::kTextMessage)}, false, false, 1},
    };
    for (const Case& c : cases) {
        CSpeakerLock::SChannelRules rules = c.dropLockRules ? NewServerRules() : locked;
        rules.aRules.insert(rules.aRules.end(), c.later.begin(), c.later.end());
        const CSpeakerLock::SVerdict verdict = CSpeakerLock::Judge(rules);
        EXPECT_EQ(verdict.bLocked, c.locked) << c.name << ": " << verdict.strWhy;
        EXPECT_EQ(verdict.aOthers.size(), c.others) << c.name;
        // A reason is given exactly when the verdict is not locked.
        EXPECT_EQ(verdict.strWhy.empty(), c.locked) << c.name;
    }
    // Without a rule for token holders no one may speak at all: that is no lock either.
    CSpeakerLock::SChannelRules mute = locked;
    // The token's grant is the last rule, so this leaves the denial for everyone in place.
    mute.aRules.pop_back();
    EXPECT_FALSE(CSpeakerLock::Judge(mute).bLocked);
    // An earlier grant is outranked by the lock.
    CSpeakerLock::SChannelRules earlier = locked;
    earlier.aRules.insert(earlier.aRules.begin(), GroupRule("helpers", Perm::kSpeak));
    EXPECT_TRUE(CSpeakerLock::Judge(earlier).bLocked);
}

TEST(SpeakerLock, SaysWhomRulesAreForButNeverTheToken) {
    const std::vector<SRule> rules = {GroupRule("admin", 1), UserRule(7, 8), UserRule(9, 8),
                                      GroupRule("#secret-token", 8)};
    // User 7 is in the name map and appears as bob; 9 is not and appears by number. A group
    // beginning with # is a token, so its name must be replaced by a general phrase.
    EXPECT_EQ(CSpeakerLock::Owners(rules, {{7, "bob"}}),
              "@admin, user bob, user #9, holders of a token");
    // Group rules are skipped and the ids come in the order of the rules.
    EXPECT_EQ(CSpeakerLock::UsersIn(rules), (std::vector<uint32_t>{7, 9}));
    CSpeakerLock::SChannelRules locked = CSpeakerLock::Locked(NewServerRules(), "secret-token");
    const std::string text = CSpeakerLock::Describe(locked, {});
    // The description is meant to be shown, so the token inside the lock's own group name must not
    // come through.
    EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
    EXPECT_NE(text.find("other rules kept, in their order: @admin, @auth, @all"), std::string::npos)
        << text;
}

}  // namespace
