// What the server's control messages tell, without a session or a socket.
#include <gtest/gtest.h>

#include "voicesdk/session/CServerState.h"
#include "voicesdk/wire/MumblePermission.h"

using namespace voicesdk;
namespace pb = zelto::mumble;

namespace {

constexpr char kOwnName[] = "bidder-abcdef";

pb::UserState User(uint32_t session, const char* name, uint32_t channel) {
    pb::UserState state;
    state.set_session(session);
    if (name) state.set_name(name);
    state.set_channel_id(channel);
    return state;
}

pb::UserState Flags(uint32_t session, std::optional<bool> suppress, std::optional<bool> mute) {
    pb::UserState state;
    state.set_session(session);
    if (suppress) state.set_suppress(*suppress);
    if (mute) state.set_mute(*mute);
    return state;
}

pb::PermissionDenied SpeechDenied(std::optional<uint32_t> session) {
    pb::PermissionDenied denied;
    denied.set_type(1);  // a permission was missing
    denied.set_permission(MumblePermission::kSpeak);
    if (session) denied.set_session(*session);
    return denied;
}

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
    pb::UserState own = User(9, kOwnName, 0);
    own.set_suppress(true);
    EXPECT_TRUE(server.OnUserState(own).speechRefusedNow);
    server.OnServerSync(9);
    EXPECT_TRUE(server.OnUserState(Flags(9, false, std::nullopt)).move == std::nullopt);
    EXPECT_FALSE(server.SpeechRefused());
    EXPECT_TRUE(server.IsOwnSession(9));
    EXPECT_EQ(server.UserCount(), 2u);
    EXPECT_EQ(server.ClientName(*server.OwnClientId(), "bidder"), "bidder");
    EXPECT_EQ(server.ClientName(*server.ClientIdOf(7), "bidder"), "other");

    pb::UserRemove gone;
    gone.set_session(7);
    const auto left = server.OnUserRemove(gone);
    EXPECT_FALSE(left.wasUs);
    ASSERT_TRUE(left.removed);
    EXPECT_EQ(left.removed->oldChannel, 3u);
    gone.set_session(9);
    EXPECT_TRUE(server.OnUserRemove(gone).wasUs);

    server.OnUserState(User(11, "third-654321", 0));
    EXPECT_EQ(server.Clear(), std::vector<uint32_t>{11});
    EXPECT_EQ(server.UserCount(), 0u);
    EXPECT_FALSE(server.SpeechRefused());
}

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
    EXPECT_FALSE(server.OnUserState(Flags(9, true, std::nullopt)).speechRefusedNow)
        << "refused already";
    server.OnUserState(Flags(9, false, false));
    EXPECT_FALSE(server.SpeechRefused());
}

TEST(ServerState, ChannelsAreCountedOnceAndBounded) {
    CServerState server(kOwnName);
    pb::ChannelState channel;
    EXPECT_EQ(server.OnChannelState(channel), CServerState::EChannel::Known) << "no id";
    for (uint32_t id = 0; id < CServerState::kMaxChannels; ++id) {
        channel.set_channel_id(id);
        ASSERT_EQ(server.OnChannelState(channel), CServerState::EChannel::New);
    }
    EXPECT_EQ(server.OnChannelState(channel), CServerState::EChannel::Known);
    channel.set_channel_id(CServerState::kMaxChannels);
    EXPECT_EQ(server.OnChannelState(channel), CServerState::EChannel::TooMany);
    pb::ChannelRemove removal;
    removal.set_channel_id(0);
    server.OnChannelRemove(removal);
    EXPECT_EQ(server.OnChannelState(channel), CServerState::EChannel::New);
}

}  // namespace
