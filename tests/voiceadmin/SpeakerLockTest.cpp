// The lock's rules on a copy of a root channel's rules, without a server:
// what it adds, what it keeps, how it judges rules it finds, and which
// channels of a tree let users without the token speak.
#include <gtest/gtest.h>

#include <algorithm>

#include "tools/voiceadmin/CSpeakerLock.h"

namespace {

using SRule = CSpeakerLock::SRule;
namespace Perm = voicesdk::MumblePermission;

// Leaves the user unset and the two scope flags at their defaults; Only() narrows the scope where
// a case needs it.
SRule GroupRule(const std::string& group, uint32_t grant, uint32_t deny = 0) {
    SRule rule;
    rule.strGroup = group;
    rule.nGrant = grant;
    rule.nDeny = deny;
    return rule;
}

// A rule for one registered user, with no group named.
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
    // The order matters, since later rules outrank earlier ones; tests rely on these three being
    // at positions 0 to 2.
    rules.aRules = {GroupRule("admin", Perm::kWrite), GroupRule("auth", Perm::kMakeTempChannel),
                    GroupRule("all", 0x80000)};
    // The rule for all applies in the root alone, so sub-channels do not take its grant over.
    rules.aRules.back().bApplySubs = false;
    return rules;
}

// Leaves bInherited out: two rules count as the same when they give the same rights to the same
// owner in the same scope.
bool SameRule(const SRule& a, const SRule& b) {
    return a.bApplyHere == b.bApplyHere && a.bApplySubs == b.bApplySubs && a.nUserId == b.nUserId &&
           a.strGroup == b.strGroup && a.nGrant == b.nGrant && a.nDeny == b.nDeny;
}

// The sizes are compared first because this form of std::equal reads as many elements of b as a
// has.
bool SameRules(const std::vector<SRule>& a, const std::vector<SRule>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameRule);
}

// Three rules become five. The lock's denial for all stands at position 3 and the token's grant at
// position 4, after it, so that holders get back the speech the denial took from everyone.
TEST(SpeakerLock, AddsItsTwoRulesLastAndKeepsTheOthers) {
    const CSpeakerLock::SChannelRules before = NewServerRules();
    const CSpeakerLock::SChannelRules locked = CSpeakerLock::Locked(before, "token-1");
    ASSERT_EQ(locked.aRules.size(), before.aRules.size() + 2);
    EXPECT_TRUE(SameRules({locked.aRules.begin(), locked.aRules.begin() + 3}, before.aRules));
    EXPECT_TRUE(
        SameRule(locked.aRules[3], GroupRule("all", Perm::kTraverse | Perm::kEnter,
                                             Perm::kSpeak | Perm::kWhisper | Perm::kTextMessage |
                                                 Perm::kMakeChannel | Perm::kMakeTempChannel)));
    EXPECT_TRUE(SameRule(locked.aRules[4], GroupRule("#token-1", Perm::kSpeak)));
    // The token's rule needs no group in the channel's list; \"admin\" is still the one entry.
    EXPECT_EQ(locked.aGroups.size(), 1u);

    // Again: the same rules; with another token: that token instead.
    EXPECT_TRUE(SameRules(CSpeakerLock::Locked(locked, "token-1").aRules, locked.aRules));
    // The size stays 5: the lock finds its own earlier rules and replaces them, where appending
    // would give 7 and leave the first token valid.
    const CSpeakerLock::SChannelRules other = CSpeakerLock::Locked(locked, "token-2");
    ASSERT_EQ(other.aRules.size(), locked.aRules.size());
    EXPECT_EQ(other.aRules.back().strGroup, "#token-2");

    // Inherited rules belong to a parent and are never sent back.
    CSpeakerLock::SChannelRules inherited = before;
    // Four rules go in, one of them inherited, and the same five come out as without it.
    inherited.aRules.insert(inherited.aRules.begin(), GroupRule("all", Perm::kSpeak));
    inherited.aRules.front().bInherited = true;
    EXPECT_TRUE(SameRules(CSpeakerLock::Locked(inherited, "token-1").aRules, locked.aRules));
}

// Starts from a locked root, appends rules after the lock's and checks three answers together:
// whether it is locked, how many rules break the lock, and that a reason is given exactly when it
// is not locked.
TEST(SpeakerLock, JudgesWhetherTheFloorIsKeptToTokenHolders) {
    const CSpeakerLock::SChannelRules locked = CSpeakerLock::Locked(NewServerRules(), "t");
    struct Case {
        const char* name;
        std::vector<SRule> later;  // rules after the lock's
        bool dropLockRules;
        bool locked;
        // How many rules the verdict lists as breaking the lock.
        size_t others;
    };
    // A later rule breaks the lock when it gives back something the lock closed. kEnter is not
    // closed, so \"only lets users in\" stays locked with 0 others. A second token may grant
    // speech, since its holders are meant to speak, but a token that grants text messages counts
    // as 1.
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
        // The new server's rules stand for a root without the lock; it has no offending rule
        // either, so others is 0 although it is not locked.
        CSpeakerLock::SChannelRules rules = c.dropLockRules ? NewServerRules() : locked;
        // Appended at the end, because a rule placed before the lock's would be outranked by them.
        rules.aRules.insert(rules.aRules.end(), c.later.begin(), c.later.end());
        const CSpeakerLock::SVerdict verdict = CSpeakerLock::Judge(rules);
        EXPECT_EQ(verdict.bLocked, c.locked) << c.name << ": " << verdict.strWhy;
        EXPECT_EQ(verdict.aOthers.size(), c.others) << c.name;
        EXPECT_EQ(verdict.strWhy.empty(), c.locked) << c.name;
    }
    // Without a rule for token holders no one may speak at all: that is no lock either.
    CSpeakerLock::SChannelRules mute = locked;
    // The token's grant is the last rule, so this leaves the denial for all standing alone.
    mute.aRules.pop_back();
    EXPECT_FALSE(CSpeakerLock::Judge(mute).bLocked);
    // An earlier grant is outranked by the lock.
    CSpeakerLock::SChannelRules earlier = locked;
    // At the front the grant precedes the lock's denial, which takes the speech away again; the
    // same rule appended breaks the lock in the cases above.
    earlier.aRules.insert(earlier.aRules.begin(), GroupRule("helpers", Perm::kSpeak));
    EXPECT_TRUE(CSpeakerLock::Judge(earlier).bLocked);
}

// Groups are shown with @ and users by name. User 7 is in the map and becomes bob, user 9 is not
// and keeps the number, and a group that begins with # is a token whose text must not reach any
// output.
TEST(SpeakerLock, SaysWhomRulesAreForButNeverTheToken) {
    const std::vector<SRule> rules = {GroupRule("admin", 1), UserRule(7, 8), UserRule(9, 8),
                                      GroupRule("#secret-token", 8)};
    EXPECT_EQ(CSpeakerLock::Owners(rules, {{7, "bob"}}),
              "@admin, user bob, user #9, holders of a token");
    // Gives the numbers whose names have to be looked up for Owners(), in the order of the rules.
    EXPECT_EQ(CSpeakerLock::UsersIn(rules), (std::vector<uint32_t>{7, 9}));
    CSpeakerLock::SChannelRules locked = CSpeakerLock::Locked(NewServerRules(), "secret-token");
    const std::string text = CSpeakerLock::Describe(locked, {});
    EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
    // The kept rules are listed without the lock's own two, in the order in which the server
    // applies them.
    EXPECT_NE(text.find("other rules kept, in their order: @admin, @auth, @all"), std::string::npos)
        << text;
}

// Takes the rule by value, so a case can narrow a fresh rule in place: here is the channel itself,
// subs the channels below it.
SRule Only(SRule rule, bool here, bool subs) {
    rule.bApplyHere = here;
    rule.bApplySubs = subs;
    return rule;
}

// The root, "side" below it and "inner" below that, which inherits.
CSpeakerLock::SChannels Tree(const std::vector<SRule>& root, bool sideInherits,
                             const std::vector<SRule>& side, const std::vector<SRule>& inner = {}) {
    // Channel 0 is the root, 1 is side and 2 is inner. Inner leaves bInheritRules at its default,
    // so what holds for side reaches it unless a rule's scope stops it.
    CSpeakerLock::SChannels channels;
    channels[0] = {.strName = "Root", .rules = {.nChannel = 0, .aRules = root}};
    channels[1] = {.nParent = 0,
                   .strName = "side",
                   .rules = {.nChannel = 1, .bInheritRules = sideInherits, .aRules = side}};
    channels[2] = {.nParent = 1, .strName = "inner", .rules = {.nChannel = 2, .aRules = inner}};
    return channels;
}

TEST(SpeakerLock, FindsEveryChannelWhereUsersWithoutTheTokenMaySpeak) {
    const std::vector<SRule> locked = CSpeakerLock::Locked(NewServerRules(), "t").aRules;
    // What a channel without any rules lets everyone do by murmur's defaults.
    const uint32_t chat = Perm::kSpeak | Perm::kWhisper | Perm::kTextMessage;
    const uint32_t closed = CSpeakerLock::kEveryoneDeny;
    // A server's answer for a channel can repeat the parent's rules marked as inherited. Counted
    // as side's own, this one would come after the root's lock and open the channel.
    SRule repeated = GroupRule("all", Perm::kSpeak);
    repeated.bInherited = true;
    struct Case {
        const char* name;
        std::vector<SRule> root;
        bool sideInherits;
        std::vector<SRule> side;
        // Expected in ascending order of the channel numbers, as OpenChannels() returns them.
        std::vector<std::pair<uint32_t, uint32_t>> open;  // channel, what may be done there
        std::vector<uint32_t> locked;  // sub-channels that get the lock's rules too
        // False where everyone may change the rules: the lock's denial covers speech, whispering,
        // text and making channels but not kWrite, so channels 1 and 2 get its rules and still
        // count as open.
        bool lockCloses = true;
    };
    // In the helpers case the grant on side opens 1 and 2, yet only 1 gets the lock's rules,
    // because inner inherits the closed state from there. With the grant limited to the channels
    // below, side itself stays closed, so 2 is the one that opens and the one that is locked. With
    // inheritance off the root's lock does not reach side, which falls back to the defaults. A
    // denial helps only if it covers everyone without a token: one for \"auth\" or \"helpers\"
    // leaves the remaining users able to speak.
    const Case cases[] = {
        {"a new server",
         NewServerRules().aRules,
         true,
         {},
         {{0, chat | Perm::kMakeTempChannel},
          {1, chat | Perm::kMakeTempChannel},
          {2, chat | Perm::kMakeTempChannel}},
         {}},
        {"the root locked, the others inherit", locked, true, {}, {}, {}},
        {"a channel that does not inherit starts from murmur's defaults",
         locked,
         false,
         {},
         {{1, chat}, {2, chat}},
         {1}},
        {"its own rule lets all speak, inheritance off",
         locked,
         false,
         {GroupRule("all", Perm::kSpeak)},
         {{1, chat}, {2, chat}},
         {1}},
        {"all may speak there, in it only",
         locked,
         true,
         {Only(GroupRule("all", Perm::kSpeak), true, false)},
         {{1, Perm::kSpeak}},
         {1}},
        {"all may speak there, below it only",
         locked,
         true,
         {Only(GroupRule("all", Perm::kSpeak), false, true)},
         {{2, Perm::kSpeak}},
         {2}},
        {"a group of the house's may speak there",
         locked,
         true,
         {GroupRule("helpers", Perm::kSpeak)},
         {{1, Perm::kSpeak}, {2, Perm::kSpeak}},
         {1}},
        {"a user may write text there",
         locked,
         true,
         {UserRule(7, Perm::kTextMessage)},
         {{1, Perm::kTextMessage}, {2, Perm::kTextMessage}},
         {1}},
        {"users in the channel may speak",
         locked,
         true,
         {GroupRule("~in", Perm::kSpeak)},
         {{1, Perm::kSpeak}, {2, Perm::kSpeak}},
         {1}},
        {"users of some sub-channels may speak",
         locked,
         true,
         {GroupRule("sub,0,1", Perm::kSpeak)},
         {{1, Perm::kSpeak}, {2, Perm::kSpeak}},
         {1}},
        {"holders of another token may speak",
         locked,
         true,
         {GroupRule("#t2", Perm::kSpeak)},
         {},
         {}},
        {"everyone without a token is denied",
         NewServerRules().aRules,
         false,
         {GroupRule("!#t", 0, closed)},
         {{0, chat | Perm::kMakeTempChannel}},
         {}},
        {"a denial for registered users leaves the others",
         locked,
         false,
         {GroupRule("auth", 0, closed)},
         {{1, chat}, {2, chat}},
         {1}},
        {"a denial for a group of the house's leaves the others",
         locked,
         false,
         {GroupRule("helpers", 0, closed)},
         {{1, chat}, {2, chat}},
         {1}},
        {"a later denial outranks an earlier grant",
         locked,
         false,
         {GroupRule("all", Perm::kSpeak), GroupRule("all", 0, closed)},
         {},
         {}},
        {"a later grant outranks an earlier denial",
         locked,
         true,
         {GroupRule("all", 0, closed), GroupRule("all", Perm::kWhisper)},
         {{1, Perm::kWhisper}, {2, Perm::kWhisper}},
         {1}},
        {"everyone may change the rules",
         locked,
         true,
         {GroupRule("all", Perm::kWrite)},
         {{1, Perm::kWrite | Perm::kTextMessage | Perm::kMakeChannel | Perm::kMakeTempChannel},
          {2, Perm::kWrite | Perm::kTextMessage | Perm::kMakeChannel | Perm::kMakeTempChannel}},
         {1, 2},
         false},
        {"the house's admins may change the rules",
         locked,
         true,
         {GroupRule("admin", Perm::kWrite)},
         {},
         {}},
        {"a parent's rule repeated in the answer counts once, in the parent",
         locked,
         true,
         {repeated},
         {},
         {}},
    };
    for (const Case& c : cases) {
        const CSpeakerLock::SChannels channels = Tree(c.root, c.sideInherits, c.side);
        std::vector<std::pair<uint32_t, uint32_t>> open;
        // The bits are collected beside the number, so a case also fails when the right channel is
        // open for the wrong reason.
        for (uint32_t id : CSpeakerLock::OpenChannels(channels))
            open.emplace_back(id, CSpeakerLock::OpenBits(channels, id));
        EXPECT_EQ(open, c.open) << c.name;

        // The lock closes every channel, and leaves alone those it need not change.
        const CSpeakerLock::SChannels changed = CSpeakerLock::LockedChannels(channels, "t");
        CSpeakerLock::SChannels after = channels;
        // Lays the changed channels over a copy, which gives the tree as the server would have it
        // after the lock.
        for (const auto& [id, channel] : changed) after[id] = channel;
        EXPECT_EQ(CSpeakerLock::OpenChannels(after).empty(), c.lockCloses) << c.name;
        std::vector<uint32_t> below;
        // The root is left out here and checked by itself below, as it gets the lock's rules in
        // all cases, even when it is locked already.
        for (const auto& entry : changed) {
            if (entry.first != 0) below.push_back(entry.first);
        }
        EXPECT_TRUE(changed.contains(0)) << c.name;
        EXPECT_EQ(below, c.locked) << c.name;
    }
}

TEST(SpeakerLock, LockingAgainReplacesTheTokenInEveryChannelItLocked) {
    // Side does not inherit, so the root's lock cannot reach it and it needs the lock's rules
    // itself.
    CSpeakerLock::SChannels channels = Tree(NewServerRules().aRules, false, {});
    for (const auto& [id, channel] : CSpeakerLock::LockedChannels(channels, "old"))
        channels[id] = channel;
    // Side had no rules of its own, so these are the lock's denial and the token's grant.
    ASSERT_EQ(channels[1].rules.aRules.size(), 2u);
    for (const auto& [id, channel] : CSpeakerLock::LockedChannels(channels, "new"))
        channels[id] = channel;
    // Inner is left out because it inherits from side and gets no rules of its own.
    for (uint32_t id : {0u, 1u}) {
        EXPECT_EQ(channels[id].rules.aRules.back().strGroup, "#new") << id;
        // A rule left for the old token would let its holders go on speaking after the change.
        EXPECT_TRUE(std::none_of(channels[id].rules.aRules.begin(), channels[id].rules.aRules.end(),
                                 [](const SRule& rule) { return rule.strGroup == "#old"; }))
            << id;
    }
    EXPECT_FALSE(channels[1].rules.bInheritRules) << "the house's choice stays";
}

TEST(SpeakerLock, NamesChannelsAndSurvivesATreeThatIsNone) {
    CSpeakerLock::SChannels channels = Tree({}, true, {});
    EXPECT_EQ(CSpeakerLock::ChannelPath(channels, 2), "Root/side/inner");
    // A number that is not in the tree still gets a readable name.
    EXPECT_EQ(CSpeakerLock::ChannelPath(channels, 9), "#9");
    // A loop and a missing parent end the climb; such channels are judged
    // from murmur's defaults, so open.
    channels[1].nParent = 2;
    // Channel 42 does not exist, so the climb from here ends after one step.
    channels[3] = {.nParent = 42, .strName = "lost"};
    // Side and inner are now each other's parent: the climb goes from 2 to 1 and stops when it
    // would come to 2 again, so the root's name is missing.
    EXPECT_EQ(CSpeakerLock::ChannelPath(channels, 2), "side/inner");
    EXPECT_EQ(CSpeakerLock::ChannelPath(channels, 3), "lost");
    // No channel in this tree has a rule, so nothing closes any of them, the root included.
    EXPECT_EQ(CSpeakerLock::OpenChannels(channels), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(CSpeakerLock::BitsText(CSpeakerLock::kClosedBits),
              "speak, whisper, write text, make channels, change the rules");
}

}  // namespace
