// What the server's control messages tell, without a session or a socket.
#include <gtest/gtest.h>

#include "tests/voicesdk/ServerMessages.h"
#include "voicesdk/session/CServerState.h"
#include "voicesdk/session/Nickname.h"
#include "voicesdk/wire/MumbleMessageType.h"
#include "voicesdk/wire/MumblePermission.h"

using namespace voicesdk;
using server_messages::Fields;
namespace pb = zelto::mumble;

namespace {

// Feeds user, channel and denial messages to CServerState and checks what it concludes: who is
// present, which session is ours, and whether we may speak. Our session is recognised by name
// until OnServerSync names it, and by session number from then on, so the order of messages
// matters throughout. The earlier tests build protobuf messages directly; the last one goes
// through encoded payloads, which Apply parses and passes to the matching handler.
constexpr char kOwnName[] = "bidder-abcdef";

// A null name leaves the field unset, as in an update that only reports a channel; the name
// learned earlier stays in use.
pb::UserState User(uint32_t session, const char* name, uint32_t channel) {
    pb::UserState state;
    state.set_session(session);
    if (name) state.set_name(name);
    state.set_channel_id(channel);
    return state;
}

// An empty optional leaves its flag out of the message, which is not the same as sending false: a
// missing flag says nothing new, while false lifts the suppression or mute.
pb::UserState Flags(uint32_t session, std::optional<bool> suppress, std::optional<bool> mute) {
    pb::UserState state;
    state.set_session(session);
    if (suppress) state.set_suppress(*suppress);
    if (mute) state.set_mute(*mute);
    return state;
}

// Without a session the denial names no one, and the state then takes it as meant for us.
pb::PermissionDenied SpeechDenied(std::optional<uint32_t> session) {
    pb::PermissionDenied denied;
    denied.set_type(1);  // a permission was missing
    denied.set_permission(MumblePermission::kSpeak);
    if (session) denied.set_session(*session);
    return denied;
}

// Follows session 7 from entering to leaving, with our session 9 beside it. A move is reported
// only for a new user or a changed channel, so repeating channel 0 yields none and going to 3
// yields 0 to 3.
TEST(ServerState, UsersEnterMoveAndLeaveAndOurOwnIsKnownByNameUntilTheWelcome) {
    CServerState server(kOwnName);
    const auto other = server.OnUserState(User(7, "other-123456", 0));
    ASSERT_TRUE(other.move && other.move->isNew);
    EXPECT_FALSE(server.OnUserState(User(7, nullptr, 0)).move) << "no change, no move";
    const auto moved = server.OnUserState(User(7, nullptr, 3));
    ASSERT_TRUE(moved.move);
    EXPECT_FALSE(moved.move->isNew);
    EXPECT_EQ(moved.move->oldChannel, 0u);
    EXPECT_EQ(moved.move->newChannel, 3u);

    // Before the welcome, our state is the one that carries our name; after
    // it, the one of the session the welcome names.
    EXPECT_FALSE(server.OnUserState(Flags(9, true, std::nullopt)).speechRefusedNow);
    // The same session and flag as just before, now with our name: that alone makes the
    // suppression count as ours.
    pb::UserState own = User(9, kOwnName, 0);
    own.set_suppress(true);
    EXPECT_TRUE(server.OnUserState(own).speechRefusedNow);
    server.OnServerSync(9);
    // Session 9 is now known by number, so this nameless update is enough to let us speak again.
    EXPECT_TRUE(server.OnUserState(Flags(9, false, std::nullopt)).move == std::nullopt);
    EXPECT_FALSE(server.SpeechRefused());
    EXPECT_TRUE(server.IsOwnSession(9));
    EXPECT_EQ(server.UserCount(), 2u);
    // The names on the server carry a suffix that ClientName leaves out: bidder-abcdef becomes
    // bidder and other-123456 becomes other.
    EXPECT_EQ(server.ClientName(*server.OwnClientId(), "bidder"), "bidder");
    EXPECT_EQ(server.ClientName(*server.ClientIdOf(7), "bidder"), "other");

    pb::UserRemove gone;
    gone.set_session(7);
    const auto left = server.OnUserRemove(gone);
    EXPECT_FALSE(left.wasUs);
    ASSERT_TRUE(left.removed);
    // The removal message carries only a session; the channel comes from the move remembered
    // earlier.
    EXPECT_EQ(left.removed->oldChannel, 3u);
    gone.set_session(9);
    EXPECT_TRUE(server.OnUserRemove(gone).wasUs);

    server.OnUserState(User(11, "third-654321", 0));
    // Sessions 7 and 9 were removed above, so Clear hands back only 11, the one user still
    // present.
    EXPECT_EQ(server.Clear(), std::vector<uint32_t>{11});
    EXPECT_EQ(server.UserCount(), 0u);
    EXPECT_FALSE(server.SpeechRefused());
}

// Three things can refuse speech here: a denial, a suppression and a mute. speechRefusedNow marks
// only the step from allowed to refused, whereas SpeechRefused tells the state at any moment.
TEST(ServerState, SpeechIsRefusedByFlagsAndDenialsOfOurOwn) {
    CServerState server(kOwnName);
    server.OnUserState(User(9, kOwnName, 0));
    server.OnServerSync(9);
    EXPECT_FALSE(server.OnPermissionDenied(SpeechDenied(4))) << "another user's denial";
    EXPECT_FALSE(server.SpeechRefused());
    EXPECT_TRUE(server.OnPermissionDenied(SpeechDenied(std::nullopt)));
    EXPECT_TRUE(server.SpeechRefused());
    // Lifting a suppression ends the denial too; a mute refuses on its own.
    EXPECT_FALSE(server.OnUserState(Flags(9, false, std::nullopt)).speechRefusedNow);
    EXPECT_FALSE(server.SpeechRefused());
    EXPECT_TRUE(server.OnUserState(Flags(9, std::nullopt, true)).speechRefusedNow);
    // The mute from the line before still stands, so a suppression on top of it changes nothing
    // and is not announced.
    EXPECT_FALSE(server.OnUserState(Flags(9, true, std::nullopt)).speechRefusedNow)
        << "refused already";
    // Both flags have to be lifted, since either one refuses speech by itself.
    server.OnUserState(Flags(9, false, false));
    EXPECT_FALSE(server.SpeechRefused());
}

TEST(ServerState, ChannelsAreCountedOnceAndBounded) {
    CServerState server(kOwnName);
    pb::ChannelState channel;
    // A channel without an id takes no place and is not mistaken for id 0, which is still New in
    // the loop below.
    EXPECT_EQ(server.OnChannelState(channel), CServerState::EChannel::Known) << "no id";
    for (uint32_t id = 0; id < CServerState::kMaxChannels; ++id) {
        channel.set_channel_id(id);
        ASSERT_EQ(server.OnChannelState(channel), CServerState::EChannel::New);
    }
    // The message still holds the last id of the loop, so a repeat is recognised even when the
    // list is full.
    EXPECT_EQ(server.OnChannelState(channel), CServerState::EChannel::Known);
    channel.set_channel_id(CServerState::kMaxChannels);
    EXPECT_EQ(server.OnChannelState(channel), CServerState::EChannel::TooMany);
    pb::ChannelRemove removal;
    removal.set_channel_id(0);
    server.OnChannelRemove(removal);
    // The id turned away as TooMany was not remembered, or it would be Known now; removing channel
    // 0 freed the place it takes.
    EXPECT_EQ(server.OnChannelState(channel), CServerState::EChannel::New);
}

// A message as a server writes it, parsed and handed over as the session does; false when it
// does not parse.
bool Apply(CServerState& server, EMumbleMessage type, const std::vector<uint8_t>& payload) {
    // Generic, so that one lambda fills whichever message type a case below declares.
    const auto parse = [&payload](auto& message) {
        return message.ParseFromArray(payload.data(), static_cast<int>(payload.size()));
    };
    switch (type) {
        case EMumbleMessage::ServerSync: {
            pb::ServerSync sync;
            if (!parse(sync)) return false;
            server.OnServerSync(sync.session());
            return true;
        }
        case EMumbleMessage::UserState: {
            pb::UserState state;
            // The parse comes first, so a payload that fails never reaches the state. An update
            // the state reports as broken also counts as failure.
            return parse(state) && !server.OnUserState(state).broken;
        }
        case EMumbleMessage::PermissionDenied: {
            pb::PermissionDenied denied;
            if (!parse(denied)) return false;
            server.OnPermissionDenied(denied);
            return true;
        }
        // A message type without a handler here fails the calling test instead of being passed
        // over quietly.
        default:
            return false;
    }
}

// Whether the server lets us speak, from what it says of us: our state (also
// before its welcome names our session), and its denials.
TEST(ServerState, SpeechRefusedFollowsWhatTheServerSaysOfUs) {
    using M = EMumbleMessage;
    // The first two are sessions, the next two are permission bits, and the last is the denial
    // type that SpeechDenied also uses.
    constexpr uint64_t kOwn = 9, kOther = 4, kSpeak = 0x8, kText = 0x200, kDenied = 1;
    // Used both for the server state and inside the messages, so the two match whatever suffix
    // OnServer gives.
    const std::string ownName = Nickname::OnServer("client", "");
    // Cases that start with this have our session fixed as 9, so their later messages need no
    // name.
    const std::pair<M, std::vector<uint8_t>> welcome = {M::ServerSync, Fields({{1, kOwn}})};
    struct Case {
        const char* name;
        // Applied in order. The pairs are field numbers and values: in UserState 1 is the session,
        // 6 mute, 7 deaf and 8 suppress; in PermissionDenied 1 is the permission, 3 the session
        // and 5 the type.
        std::vector<std::pair<M, std::vector<uint8_t>>> messages;
        bool refused;
    };
    const Case cases[] = {
        {"suppressed before the welcome",
         {{M::UserState, Fields({{1, kOwn}, {8, 1}}, ownName)}},
         true},
        {"another user suppressed",
         {{M::UserState, Fields({{1, kOther}, {8, 1}}, "bidder")}},
         false},
        {"suppressed, then let speak",
         {{M::UserState, Fields({{1, kOwn}, {8, 1}}, ownName)},
          welcome,
          {M::UserState, Fields({{1, kOwn}, {8, 0}})}},
         false},
        {"muted by an administrator", {welcome, {M::UserState, Fields({{1, kOwn}, {6, 1}})}}, true},
        {"deafened by an administrator",
         {welcome, {M::UserState, Fields({{1, kOwn}, {7, 1}})}},
         true},
        {"our name on another session after the welcome",
         {welcome, {M::UserState, Fields({{1, kOther}, {8, 1}}, ownName)}},
         false},
        {"speech denied to us",
         {welcome, {M::PermissionDenied, Fields({{1, kSpeak}, {3, kOwn}, {5, kDenied}})}},
         true},
        {"speech denied, naming no one",
         {welcome, {M::PermissionDenied, Fields({{1, kSpeak}, {5, kDenied}})}},
         true},
        {"speech denied to another user",
         {welcome, {M::PermissionDenied, Fields({{1, kSpeak}, {3, kOther}, {5, kDenied}})}},
         false},
        {"text denied to us",
         {welcome, {M::PermissionDenied, Fields({{1, kText}, {3, kOwn}, {5, kDenied}})}},
         false},
        {"speech denied, then let speak",
         {welcome,
          {M::PermissionDenied, Fields({{1, kSpeak}, {5, kDenied}})},
          {M::UserState, Fields({{1, kOwn}, {8, 0}})}},
         false},
    };
    for (const Case& c : cases) {
        // A fresh state for each case, so a refusal cannot carry over into the next one.
        CServerState server(ownName);
        for (const auto& [type, payload] : c.messages)
            EXPECT_TRUE(Apply(server, type, payload)) << c.name;
        // Only the end state is compared: suppress 1, the welcome, then suppress 0 must end as not
        // refused.
        EXPECT_EQ(server.SpeechRefused(), c.refused) << c.name;
    }
}

}  // namespace
