// Which way voice goes and what the server's reports make of it, given the time and no socket:
// the path over time, the pace of resynchronisations and UDP pings, and the loss worth
// protecting against, ours and the listeners'.
#include <gtest/gtest.h>

#include <vector>

#include "voicesdk/session/CVoiceRoute.h"
#include "voicesdk/transport/Liveness.h"

using namespace voicesdk;

namespace {

using EPath = CVoiceRoute::EPath;
constexpr int64_t kTimeout = Liveness::kUdpTimeoutMs;
constexpr int kFloor = CVoiceRoute::kAssumedListenerLossPercent;

// A route whose callbacks write down what they were told.
struct SRecordedRoute {
    SRecordedRoute()
        : route(CVoiceRoute::SCallbacks{[this](int percent) { expectedLoss.push_back(percent); },
                                        [this](bool seen) { pathLoss.push_back(seen); }}) {}
    std::vector<int> expectedLoss;
    std::vector<bool> pathLoss;
    CVoiceRoute route;
};

enum class EEvent { None, Echo, Voice, TunnelHeard, ServerGood };

struct SStep {
    int64_t atMs;
    EEvent event;
    uint32_t good;  // for ServerGood: the server's count of our datagrams
    EPath path;     // what UpdatePath answers right after the event
    bool udp;
};

TEST(VoiceRoute, PathFollowsWhatCameBackInEachDirection) {
    struct Case {
        const char* name;
        std::vector<SStep> steps;
        std::vector<int> expectedLoss;
    };
    const Case cases[] = {
        {"the first echo moves voice to UDP",
         {{0, EEvent::None, 0, EPath::None, false}, {10, EEvent::Echo, 0, EPath::ToUdp, true}},
         {kFloor}},
        {"datagrams from the server alone are not enough",
         {{10, EEvent::Voice, 0, EPath::None, false},
          {20, EEvent::ServerGood, 0, EPath::None, false},
          {30, EEvent::Voice, 0, EPath::None, false}},
         {}},
        {"the server's rising count confirms the way to it",
         {{10, EEvent::ServerGood, 0, EPath::None, false},
          {20, EEvent::Voice, 0, EPath::None, false},
          {30, EEvent::ServerGood, 5, EPath::ToUdp, true}},
         {kFloor}},
        {"silent UDP probes the tunnel, and falls back once it answers",
         {{10, EEvent::Echo, 0, EPath::ToUdp, true},
          {10 + kTimeout - 1, EEvent::None, 0, EPath::None, true},
          {10 + kTimeout, EEvent::None, 0, EPath::ProbeTunnel, true},
          {20 + kTimeout, EEvent::None, 0, EPath::None, true},
          {30 + kTimeout, EEvent::TunnelHeard, 0, EPath::ToTunnel, false}},
         {kFloor, 0}},
        {"a dead tunnel keeps voice on UDP and probes again after a while",
         {{10, EEvent::Echo, 0, EPath::ToUdp, true},
          {10 + kTimeout, EEvent::None, 0, EPath::ProbeTunnel, true},
          {10 + 2 * kTimeout - 1, EEvent::None, 0, EPath::None, true},
          {10 + 2 * kTimeout, EEvent::None, 0, EPath::ProbeTunnel, true}},
         {kFloor}},
        {"after a fall-back one echo is not enough to return",
         {{10, EEvent::Echo, 0, EPath::ToUdp, true},
          {10 + kTimeout, EEvent::None, 0, EPath::ProbeTunnel, true},
          {20 + kTimeout, EEvent::TunnelHeard, 0, EPath::ToTunnel, false},
          {30 + kTimeout, EEvent::Echo, 0, EPath::None, false}},
         {kFloor, 0}},
    };
    for (const Case& c : cases) {
        SRecordedRoute recorded;
        CVoiceRoute& route = recorded.route;
        route.OnKeyed(0);
        uint32_t probes = 0;  // every probe of the tunnel counts as a silence of UDP
        for (const SStep& step : c.steps) {
            switch (step.event) {
                case EEvent::None:
                    break;
                case EEvent::Echo:
                    route.OnEcho(step.atMs);
                    break;
                case EEvent::Voice:
                    route.OnVoiceDatagram(step.atMs);
                    break;
                case EEvent::TunnelHeard:
                    route.OnTunnelHeard(step.atMs);
                    break;
                case EEvent::ServerGood:
                    route.OnServerLossReport(step.good, 0, step.atMs);
                    break;
            }
            EXPECT_EQ(route.UpdatePath(step.atMs), step.path) << c.name << " at " << step.atMs;
            EXPECT_EQ(route.UdpActive(), step.udp) << c.name << " at " << step.atMs;
            if (step.path == EPath::ProbeTunnel) ++probes;
            EXPECT_EQ(route.Counts().udpSilences, probes) << c.name << " at " << step.atMs;
        }
        EXPECT_EQ(recorded.expectedLoss, c.expectedLoss) << c.name;
    }
}

TEST(VoiceRoute, AKeyOrTheConnectionsEndStartsOverOnTheTunnel) {
    SRecordedRoute recorded;
    CVoiceRoute& route = recorded.route;
    route.OnKeyed(0);
    route.OnEcho(10);
    ASSERT_EQ(route.UpdatePath(10), EPath::ToUdp);
    route.OnKeyed(20);
    EXPECT_FALSE(route.UdpActive());
    route.OnEcho(30);
    EXPECT_EQ(route.UpdatePath(30), EPath::ToUdp) << "a new key forgets the fall-backs too";
    route.OnConnectionEnd();
    EXPECT_FALSE(route.UdpActive());
    EXPECT_EQ(recorded.expectedLoss, (std::vector<int>{kFloor, 0}));
    EXPECT_EQ(route.UpdatePath(40), EPath::None) << "the echo went with the connection";
    route.OnEcho(50);
    EXPECT_EQ(route.UpdatePath(50), EPath::ToUdp) << "the next connection starts on the tunnel";
    EXPECT_EQ(recorded.expectedLoss, (std::vector<int>{kFloor, 0, kFloor}));
}

TEST(VoiceRoute, UdpPingsAreDueAtOnceAfterTheKeyThenEveryInterval) {
    SRecordedRoute recorded;
    CVoiceRoute& route = recorded.route;
    const int64_t interval = Liveness::kUdpPingIntervalMs;
    route.OnKeyed(1000);
    EXPECT_EQ(route.MsUntilUdpPing(1000), 0);
    EXPECT_TRUE(route.TakeUdpPing(1000));
    EXPECT_FALSE(route.TakeUdpPing(1000));
    EXPECT_EQ(route.MsUntilUdpPing(1100), interval - 100);
    EXPECT_FALSE(route.TakeUdpPing(1000 + interval - 1));
    EXPECT_TRUE(route.TakeUdpPing(1000 + interval + 7));
    EXPECT_EQ(route.MsUntilUdpPing(1000 + interval + 7), interval);
    EXPECT_EQ(route.MsUntilUdpPing(5000), 0);
}

// A resynchronisation is asked for once datagrams failed for kResyncAfterMs since the last good
// one (or the key), and then at most once per kResyncAfterMs.
TEST(VoiceRoute, ResyncsAreAskedForAfterAWhileOfFailuresAndPaced) {
    constexpr int64_t kAfter = CVoiceRoute::kResyncAfterMs;
    enum class EKind { Good, Failed, Resynced };
    struct SInput {
        int64_t atMs;
        EKind kind;
        bool asks;  // for Failed: whether the server is asked for its nonce
    };
    struct Case {
        const char* name;
        std::vector<SInput> inputs;
    };
    const Case cases[] = {
        {"failures right after the key wait",
         {{10, EKind::Failed, false},
          {kAfter - 1, EKind::Failed, false},
          {kAfter, EKind::Failed, true}}},
        {"one request per period",
         {{kAfter, EKind::Failed, true},
          {kAfter + 1, EKind::Failed, false},
          {2 * kAfter - 1, EKind::Failed, false},
          {2 * kAfter, EKind::Failed, true}}},
        {"a good datagram starts the wait again",
         {{kAfter - 10, EKind::Good, false},
          {kAfter + 5, EKind::Failed, false},
          {2 * kAfter - 10, EKind::Failed, true}}},
        {"an accepted nonce starts the wait again",
         {{kAfter, EKind::Failed, true},
          {kAfter + 100, EKind::Resynced, false},
          {2 * kAfter + 50, EKind::Failed, false},
          {2 * kAfter + 100, EKind::Failed, true}}},
    };
    for (const Case& c : cases) {
        SRecordedRoute recorded;
        CVoiceRoute& route = recorded.route;
        route.OnKeyed(0);
        for (const SInput& input : c.inputs) {
            switch (input.kind) {
                case EKind::Good:
                    route.OnVoiceDatagram(input.atMs);
                    break;
                case EKind::Resynced:
                    route.OnResynced(input.atMs);
                    break;
                case EKind::Failed:
                    EXPECT_EQ(route.OnDecryptFailed(input.atMs), input.asks)
                        << c.name << " at " << input.atMs;
                    break;
            }
        }
    }
}

// The server's counts of our datagrams (cumulative) turn into the loss worth protecting: the
// measured share, never below the listeners' assumed loss nor above the bound, decaying by half
// a report at a time; nothing while voice goes through the tunnel.
TEST(VoiceRoute, ServerLossReportsBecomeExpectedLossWhileOnUdp) {
    struct SReport {
        uint32_t good;
        uint32_t lost;
    };
    struct Case {
        const char* name;
        std::vector<SReport> reports;
        std::vector<int> expectedLoss;  // every change told, after the move to UDP's floor
        std::vector<bool> pathLoss;
    };
    const Case cases[] = {
        {"clean uplink", {{100, 0}, {200, 0}}, {kFloor}, {}},
        {"a lossy report decays",
         {{100, 0}, {180, 20}, {280, 20}, {380, 20}},
         {kFloor, 20, 10, kFloor},
         {true}},
        {"loss stays seen until it decayed to none",
         {{90, 10}, {190, 10}, {290, 10}, {390, 10}, {490, 10}},
         {kFloor, 10, kFloor},
         {true, false}},
        {"heavy loss is bounded",
         {{10, 90}},
         {kFloor, CVoiceRoute::kMaxExpectedLossPercent},
         {true}},
        {"a small loss rounds up", {{999, 1}}, {kFloor}, {true}},
        {"counts that start over are new counts",
         {{100, 0}, {50, 50}},
         {kFloor, CVoiceRoute::kMaxExpectedLossPercent},
         {true}},
    };
    for (const Case& c : cases) {
        SRecordedRoute recorded;
        CVoiceRoute& route = recorded.route;
        route.OnKeyed(0);
        // On the tunnel, a report changes nothing.
        route.OnServerLossReport(0, 0, 1);
        EXPECT_TRUE(recorded.expectedLoss.empty()) << c.name;
        route.OnEcho(2);
        ASSERT_EQ(route.UpdatePath(2), EPath::ToUdp) << c.name;
        int64_t at = 3;
        for (const SReport& report : c.reports)
            route.OnServerLossReport(report.good, report.lost, at++);
        EXPECT_EQ(recorded.expectedLoss, c.expectedLoss) << c.name;
        EXPECT_EQ(recorded.pathLoss, c.pathLoss) << c.name;
    }
}

// A listener's own losses on its way from the server come on top of our clean uplink: they
// raise the expected loss and count as loss seen, and stop counting once their answer is old.
// Questions go out only while we talk.
TEST(VoiceRoute, ListenersLossesComeOnTopOfTheUplinksWhileFresh) {
    SRecordedRoute recorded;
    CVoiceRoute& route = recorded.route;
    route.OnKeyed(0);
    route.OnEcho(1);
    ASSERT_EQ(route.UpdatePath(1), EPath::ToUdp);
    route.OnServerLossReport(100, 0, 2);
    EXPECT_TRUE(route.NextListenerRound({7}, 3).empty()) << "asked while silent";
    route.CountSent(true);
    ASSERT_EQ(route.NextListenerRound({7}, 4), std::vector<uint32_t>{7});
    route.OnListenerStats(7, 100, 0, 5);  // the first answer only sets the start
    route.CountSent(false);
    ASSERT_EQ(route.NextListenerRound({7}, 6), std::vector<uint32_t>{7});
    route.OnListenerStats(7, 180, 20, 7);
    EXPECT_EQ(recorded.expectedLoss, (std::vector<int>{kFloor, 20}));
    EXPECT_EQ(recorded.pathLoss, (std::vector<bool>{true}));

    route.OnServerLossReport(190, 10, 8);  // 10 % of ours lost too: 1 - 0.9 * 0.8
    EXPECT_EQ(recorded.expectedLoss.back(), CVoiceRoute::kMaxExpectedLossPercent);

    route.OnServerLossReport(290, 10, 9);
    route.OnServerLossReport(390, 10, 10);
    route.OnServerLossReport(490, 10, 11);
    route.OnServerLossReport(590, 10, 12);
    route.NextListenerRound({7}, 8 + CListenerLoss::kHoldMs);
    EXPECT_EQ(recorded.expectedLoss.back(), kFloor);
    EXPECT_EQ(recorded.pathLoss, (std::vector<bool>{true, false}));
}

TEST(VoiceRoute, CountsTheVoiceOfEachWay) {
    SRecordedRoute recorded;
    CVoiceRoute& route = recorded.route;
    for (const bool udp : {true, true, false}) route.CountSent(udp);
    for (const bool udp : {false, false, false, true}) route.CountReceived(udp);
    const CVoiceRoute::SCounts counts = route.Counts();
    EXPECT_EQ(counts.sentUdp, 2u);
    EXPECT_EQ(counts.sentTunnel, 1u);
    EXPECT_EQ(counts.receivedUdp, 1u);
    EXPECT_EQ(counts.receivedTunnel, 3u);
}

}  // namespace
