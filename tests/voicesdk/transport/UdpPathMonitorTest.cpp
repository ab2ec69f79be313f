#include <gtest/gtest.h>

#include "voicesdk/transport/CUdpPathMonitor.h"

using namespace voicesdk;

namespace {
using EChange = CUdpPathMonitor::EChange;
constexpr int64_t kPing = Liveness::kUdpPingIntervalMs;
constexpr int64_t kTimeout = Liveness::kUdpTimeoutMs;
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

    // No echo any more: still UDP just before the timeout; at it the tunnel is probed, and
    // taken once it answered.
    EXPECT_EQ(path.Update(lastEcho + kTimeout - 1), EChange::None);
    EXPECT_EQ(path.Update(lastEcho + kTimeout), EChange::ProbeTunnel);
    EXPECT_TRUE(path.UseUdp());
    path.OnTunnelHeard(lastEcho + kTimeout + 20);
    EXPECT_EQ(path.Update(lastEcho + kTimeout + 20), EChange::ToTunnel);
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
    EXPECT_EQ(path.Update(kTimeout + 100), EChange::ProbeTunnel);
    path.OnTunnelHeard(kTimeout + 110);
    EXPECT_EQ(path.Update(kTimeout + 110), EChange::ToTunnel);
}

// A dropout silences both paths: the monitor asks for a control ping once per timeout, never
// moves voice to the dead tunnel, and UDP goes on the moment echoes come back.
TEST(UdpPathMonitorTest, ADropoutOfBothPathsKeepsVoiceOnUdp) {
    CUdpPathMonitor path;
    path.OnEcho(0);
    path.OnTunnelHeard(0);
    ASSERT_EQ(path.Update(0), EChange::ToUdp);
    int probes = 0;
    for (int64_t t = kPing; t <= 12000; t += kPing) {
        const EChange change = path.Update(t);
        EXPECT_NE(change, EChange::ToTunnel) << t;
        if (change == EChange::ProbeTunnel) ++probes;
    }
    EXPECT_TRUE(path.UseUdp());
    EXPECT_EQ(probes, static_cast<int>((12000 - kTimeout) / kTimeout) + 1);
    path.OnEcho(12100);
    EXPECT_EQ(path.Update(12100), EChange::None);
    EXPECT_TRUE(path.UseUdp());
    // A tunnel that answered before the probe proves nothing about it now.
    CUdpPathMonitor stale;
    stale.OnEcho(0);
    stale.Update(0);
    stale.OnTunnelHeard(kTimeout - 10);
    EXPECT_EQ(stale.Update(kTimeout), EChange::ProbeTunnel);
    EXPECT_EQ(stale.Update(kTimeout + 100), EChange::None);
    EXPECT_TRUE(stale.UseUdp());
    stale.OnTunnelHeard(kTimeout + 150);
    EXPECT_EQ(stale.Update(kTimeout + 150), EChange::ToTunnel);
}
