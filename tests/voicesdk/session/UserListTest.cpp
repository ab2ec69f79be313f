#include <gtest/gtest.h>

#include <vector>

#include "voicesdk/session/CUserList.h"

using namespace voicesdk;

namespace {

TEST(VoicesdkUserList, FollowsJoinsMovesAndLeaves) {
    CUserList users;
    const auto joined = users.Update(7, std::string("client-0123ab"), 0u);
    EXPECT_TRUE(joined.isNew);
    EXPECT_EQ(joined.clientId, 7);
    const auto moved = users.Update(7, std::nullopt, 3u);
    EXPECT_FALSE(moved.isNew);
    EXPECT_TRUE(moved.channelChanged);
    EXPECT_EQ(moved.oldChannel, 0u);
    EXPECT_EQ(users.NameOf(7), "client-0123ab");  // an update without a name keeps it
    users.Update(9, std::string("other"), 3u);
    EXPECT_EQ(users.Count(), 2u);
    const auto left = users.Remove(7);
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->oldChannel, 3u);
    EXPECT_FALSE(users.Remove(7).has_value());
    EXPECT_EQ(users.Count(), 1u);
    EXPECT_FALSE(users.SessionOf(7).has_value());
}

// Sessions beyond 16 bits (a long-running server) still get distinct ids, never 0.
TEST(VoicesdkUserList, ClientIdsStayDistinctWhenSessionsWrap) {
    CUserList users;
    EXPECT_EQ(users.Update(0x10005, std::nullopt, std::nullopt).clientId, 5);
    EXPECT_EQ(users.Update(5, std::nullopt, std::nullopt).clientId, 6);
    EXPECT_EQ(users.Update(0x10000, std::nullopt, std::nullopt).clientId, 1);
    EXPECT_EQ(users.SessionOf(6), 5u);
}

TEST(VoicesdkUserList, CutsOverlongNames) {
    CUserList users;
    users.Update(1, std::string(100000, 'x'), std::nullopt);
    EXPECT_EQ(users.NameOf(1)->size(), CUserList::kMaxNameBytes);
}

// A hostile server may announce as many users as the ids allow, all with the
// same low 16 bits: each must still get a free id at once, not by a walk over
// every id taken (that took minutes for a full list).
TEST(VoicesdkUserList, SparseSessionsFillEveryIdOnce) {
    CUserList users;
    std::vector<bool> seen(0x10000, false);
    for (uint32_t i = 0; i < CUserList::kMaxUsers; ++i) {
        const uint16_t id = users.Update((i << 16) | 7u, std::nullopt, std::nullopt).clientId;
        ASSERT_NE(id, 0) << i;
        ASSERT_FALSE(seen[id]) << "id " << id << " handed out twice";
        seen[id] = true;
    }
    EXPECT_TRUE(users.Full());
    // A freed id is found again.
    ASSERT_TRUE(users.Remove(5u << 16 | 7u).has_value());
    EXPECT_FALSE(users.Full());
    const uint16_t again = users.Update(0xABCD0007u, std::nullopt, std::nullopt).clientId;
    EXPECT_EQ(users.SessionOf(again), 0xABCD0007u);
}

}  // namespace
