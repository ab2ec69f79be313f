// The listeners' losses from the server's UserStats answers, and the users a round asks, without
// a session or a socket; and our channel's other users as the server's messages tell them.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "voicesdk/session/CListenerLoss.h"
#include "voicesdk/session/CServerState.h"

using namespace voicesdk;

namespace {

// Checks how CListenerLoss turns running good and lost counts into one loss percentage, which
// listeners a round asks, and how CServerState lists the other users of our channel. The calls
// depend on their order: NextRound names the sessions asked, OnStats takes one answer for each of
// them, and Percent reads the resulting figure at a given moment. Times are plain numbers handed
// in, so ageing is tested without waiting.
constexpr uint32_t kMost = std::numeric_limits<uint32_t>::max();

// The counts are running totals, not changes: 100 good and 0 lost followed by 550 and 50 means 450
// more good and 50 more lost, so 50 of 500, or 10 percent.
struct SAnswer {
    uint32_t session;
    uint32_t good;
    uint32_t lost;
    int64_t atMs;
    bool taken;  // what OnStats answers
};

struct SLossCase {
    const char* name;
    std::vector<SAnswer> answers;  // each after a round that asked sessions 1 and 2
    // On the same clock as atMs. A figure set at 5000 still holds when read at 65000 and is gone
    // at 65001.
    int64_t readAtMs;
    int percent;  // Percent(readAtMs)
};

// Each answer follows a round that asked both listeners.
const SLossCase kLossCases[] = {
    {"one answer is only the start", {{1, 500, 100, 0, true}}, 0, 0},
    {"clean listeners", {{1, 100, 0, 0, true}, {1, 600, 0, 5000, true}}, 5000, 0},
    {"a tenth lost", {{1, 100, 0, 0, true}, {1, 550, 50, 5000, true}}, 5000, 10},
    {"the worst listener counts",
     {{1, 0, 0, 0, true}, {2, 0, 0, 0, true}, {1, 490, 10, 5000, true}, {2, 400, 100, 5000, true}},
     5000,
     20},
    {"a clean answer halves the figure",
     {{1, 0, 0, 0, true}, {1, 400, 100, 5000, true}, {1, 900, 100, 10000, true}},
     10000,
     10},
    {"nothing received halves it too",
     {{1, 0, 0, 0, true}, {1, 400, 100, 5000, true}, {1, 400, 100, 10000, true}},
     10000,
     10},
    {"a figure grows old", {{1, 0, 0, 0, true}, {1, 400, 100, 5000, true}}, 5000 + 60001, 0},
    {"a figure holds its time", {{1, 0, 0, 0, true}, {1, 400, 100, 5000, true}}, 5000 + 60000, 20},
    {"counts that went back start again",
     {{1, 1000, 500, 0, true}, {1, 10, 0, 5000, true}, {1, 510, 0, 10000, true}},
     10000,
     0},
    {"only lost went back",
     {{1, 1000, 500, 0, true}, {1, 1200, 0, 5000, true}, {1, 1300, 100, 10000, true}},
     10000,
     50},
    {"an unknown session is ignored", {{1, 0, 0, 0, true}, {9, 0, 50, 5000, false}}, 5000, 0},
    {"huge counts do not overflow", {{1, 0, 0, 0, true}, {1, 0, kMost, 5000, true}}, 5000, 100},
    {"huge good counts", {{1, 0, 0, 0, true}, {1, kMost - 1, 1, 5000, true}}, 5000, 1},
};

// A listener's first answer only sets the start. With two listeners the higher figure wins: 10 of
// 500 is 2 percent and 100 of 500 is 20, so 20 is expected. When either total falls, the answer
// becomes a new start: after 1200 good and 0 lost, 1300 and 100 give 100 of 200, or 50.
TEST(ListenerLoss, FiguresFollowTheChangeOfEachListenersCounts) {
    for (const SLossCase& c : kLossCases) {
        CListenerLoss loss;
        for (const SAnswer& answer : c.answers) {
            // A question is used up by its answer, so a round has to precede each OnStats. Both
            // sessions are named every time because a round that leaves a listener out forgets his
            // starting totals.
            loss.NextRound({1, 2});
            EXPECT_EQ(loss.OnStats(answer.session, answer.good, answer.lost, answer.atMs),
                      answer.taken)
                << c.name;
        }
        EXPECT_EQ(loss.Percent(c.readAtMs), c.percent) << c.name;
    }
}

TEST(ListenerLoss, OnlyAnAnswerToAQuestionCounts) {
    CListenerLoss loss;
    EXPECT_FALSE(loss.OnStats(1, 0, 0, 0)) << "never asked";
    loss.NextRound({1});
    EXPECT_TRUE(loss.OnStats(1, 0, 0, 0));
    // Turned down answers leave no trace: the figure stays 0 although 100 more were reported lost.
    EXPECT_FALSE(loss.OnStats(1, 0, 100, 1000)) << "answered already";
    EXPECT_EQ(loss.Percent(1000), 0);
    loss.NextRound({1});
    // Measured from the accepted start of 0 and 0: 100 lost of 200 is 50 percent.
    EXPECT_TRUE(loss.OnStats(1, 100, 100, 2000));
    EXPECT_EQ(loss.Percent(2000), 50);
    // A listener who left is forgotten with his figure, and so is everyone at a new connection.
    loss.NextRound({2});
    EXPECT_FALSE(loss.OnStats(1, 100, 200, 3000));
    // The figure from 2000 is only a second old, so it is gone because the listener left, not
    // through age.
    EXPECT_EQ(loss.Percent(3000), 0);
    loss.NextRound({1});
    // Having been left out of a round, session 1 needs a new start; the next answer then gives 50
    // lost of 100.
    loss.OnStats(1, 0, 0, 4000);
    loss.NextRound({1});
    loss.OnStats(1, 50, 50, 5000);
    ASSERT_EQ(loss.Percent(5000), 50);
    loss.Reset();
    // Read at the same moment as the 50 above, so ageing cannot explain the 0.
    EXPECT_EQ(loss.Percent(5000), 0);
    EXPECT_FALSE(loss.OnStats(1, 100, 100, 6000));
}

// A round goes on after the last id asked, in ascending order, and wraps around. It goes by id,
// not by position: once 1 to 4 were asked, the list 1, 2, 3, 5, 9 gives 5, 9, 1, 2, and the list
// 1, 9 then gives 9, 1.
TEST(ListenerLoss, RoundsAskAFewAtATimeRoundRobin) {
    struct SRoundCase {
        const char* name;
        std::vector<std::vector<uint32_t>> mates;  // per round
        std::vector<std::vector<uint32_t>> asked;
    };
    const SRoundCase cases[] = {
        {"nobody to ask", {{}, {}}, {{}, {}}},
        {"fewer than a round", {{7, 3}, {3, 7}}, {{3, 7}, {3, 7}}},
        {"six listeners",
         {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
         {{1, 2, 3, 4}, {5, 6, 1, 2}, {3, 4, 5, 6}}},
        {"a listener leaves and one comes",
         {{1, 2, 3, 4, 5}, {1, 2, 3, 5, 9}, {1, 9}},
         {{1, 2, 3, 4}, {5, 9, 1, 2}, {9, 1}}},
        {"twice the same", {{4, 4, 4}}, {{4}}},
    };
    for (const SRoundCase& c : cases) {
        CListenerLoss loss;
        for (size_t round = 0; round < c.mates.size(); ++round)
            EXPECT_EQ(loss.NextRound(c.mates[round]), c.asked[round]) << c.name << " " << round;
    }
    // A channel of the list's bound is asked no more than a round's few at a time.
    std::vector<uint32_t> crowd(CUserList::kMaxUsers);
    // The ids must differ, since a repeated one is asked only once and the crowd would shrink.
    for (size_t i = 0; i < crowd.size(); ++i) crowd[i] = static_cast<uint32_t>(i + 1);
    CListenerLoss loss;
    EXPECT_EQ(loss.NextRound(crowd).size(), CListenerLoss::kAskedPerRound);
}

// What gets through both ways is multiplied: 10 and 10 leave 0.9 times 0.9, or 81 percent, hence a
// loss of 19. For 1 and 1 the loss is 1.99, expected as 2. Inputs outside 0 to 100 still give a
// result within it.
TEST(ListenerLoss, UplinkAndListenersCombine) {
    const struct {
        int uplink, listener, combined;
    } cases[] = {
        {0, 0, 0},    {10, 0, 10},    {0, 10, 10},    {10, 10, 19},
        {50, 50, 75}, {100, 30, 100}, {-5, 200, 100}, {1, 1, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CListenerLoss::Combine(c.uplink, c.listener), c.combined)
            << c.uplink << " " << c.listener;
}

zelto::mumble::UserState User(uint32_t session, uint32_t channel) {
    zelto::mumble::UserState state;
    state.set_session(session);
    state.set_channel_id(channel);
    return state;
}

TEST(ListenerLoss, ChannelMatesAreTheOtherUsersOfOurChannel) {
    CServerState server("own-name");
    EXPECT_TRUE(server.ChannelMates().empty());
    server.OnUserState(User(5, 0));
    server.OnUserState(User(6, 2));
    server.OnUserState(User(7, 0));
    EXPECT_TRUE(server.ChannelMates().empty()) << "our session is not known yet";
    server.OnUserState(User(9, 0));
    server.OnServerSync(9);
    EXPECT_EQ(server.ChannelMates(), (std::vector<uint32_t>{5, 7}));
    // Our own move changes the answer although nobody else moved: channel 2 holds session 6.
    server.OnUserState(User(9, 2));
    EXPECT_EQ(server.ChannelMates(), (std::vector<uint32_t>{6}));
}

}  // namespace
