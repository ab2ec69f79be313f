#include <gtest/gtest.h>

#include "voicesdk/CUdpPathMonitor.h"

using namespace voicesdk;

namespace {
using EChange = CUdpPathMonitor::EChange;
constexpr int64_t kPing = CUdpPathMonitor::kPingIntervalMs;
constexpr int64_t kTimeout = CUdpPathMonitor::kTimeoutMs;
}  // namespace

TEST(UdpPathMonitorTest, StartsOnTheTunnelAndMovesToUdpWithTheFirstEcho) {
    CUdpPathMonitor path;
    EXPECT_EQ(path.Update(0), EChange::None);
    EXPECT_FALSE(path.UseUdp());
    path.OnEcho(100);
    EXPECT_EQ(path.Update(100), EChange::ToUdp);
    EXPECT_TRUE(path.UseUdp());
}

TEST(UdpPathMonitorTest, NeedsBothDirections) {
    // Datagrams from the server alone prove nothing about ours reaching it.
    CUdpPathMonitor fromServerOnly;
    for (int64_t t = 0; t < 5 * kPing; t += kPing) fromServerOnly.OnDatagram(t);
    EXPECT_EQ(fromServerOnly.Update(5 * kPing), EChange::None);
    EXPECT_TRUE(fromServerOnly.DownlinkWorks(5 * kPing));
    EXPECT_FALSE(fromServerOnly.UplinkWorks(5 * kPing));

    // The server's report that it got more of ours proves the way to it only.
    CUdpPathMonitor toServerOnly;
    toServerOnly.OnServerGoodCount(10, 0);
    toServerOnly.OnServerGoodCount(20, 100);
    EXPECT_TRUE(toServerOnly.UplinkWorks(100));
    EXPECT_FALSE(toServerOnly.DownlinkWorks(100));
    EXPECT_EQ(toServerOnly.Update(100), EChange::None);
    // The same count again proves nothing.
    CUdpPathMonitor unchanged;
    unchanged.OnServerGoodCount(10, 0);
    unchanged.OnServerGoodCount(10, 100);
    EXPECT_FALSE(unchanged.UplinkWorks(100));
}

TEST(UdpPathMonitorTest, FallsBackWithinTheTimeoutAndReturnsAfterTwoEchoes) {
    CUdpPathMonitor path;
    int64_t t = 0;
    for (; t <= 10 * kPing; t += kPing) {
        path.OnEcho(t);
        path.Update(t);
    }
    ASSERT_TRUE(path.UseUdp());
    const int64_t lastEcho = t - kPing;

    // No echo any more: still UDP just before the timeout, the tunnel at it.
    EXPECT_EQ(path.Update(lastEcho + kTimeout - 1), EChange::None);
    EXPECT_EQ(path.Update(lastEcho + kTimeout), EChange::ToTunnel);
    EXPECT_FALSE(path.UseUdp());

    // One echo that slips through does not bring it back; the second does.
    t = lastEcho + 3 * kTimeout;
    path.OnEcho(t);
    EXPECT_EQ(path.Update(t), EChange::None);
    path.OnEcho(t + kPing);
    EXPECT_EQ(path.Update(t + kPing), EChange::ToUdp);
}

TEST(UdpPathMonitorTest, VoiceFromTheServerDoesNotHoldUdpWhenPingsAreLost) {
    CUdpPathMonitor path;
    path.OnEcho(0);
    path.Update(0);
    for (int64_t t = 10; t <= kTimeout + 100; t += 10) path.OnDatagram(t);
    EXPECT_EQ(path.Update(kTimeout + 100), EChange::ToTunnel);
}
