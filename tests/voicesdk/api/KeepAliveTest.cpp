// Murmur drops a client it has not heard from for 30 seconds; the library's
// pings must keep an idle connection up well beyond that.
#include <thread>

#include "SdkFixture.h"

namespace {

class KeepAlive : public SdkFixture {};

TEST_F(KeepAlive, IdleConnectionOutlivesTheServerTimeout) {
    MurmurServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    const uint64 handler = Connect(server);
    ASSERT_TRUE(WaitEstablished(handler));
    // The server's own timeout runs on the wall clock, as this pause does: its 30 s and a third.
    std::this_thread::sleep_for(std::chrono::seconds(40));
    // A newcomer is counted by the idle client only while the server still serves it: the
    // count shows the connection alive, not a state the library has yet to update.
    const uint64 newcomer = Connect(server);
    ASSERT_TRUE(WaitEstablished(newcomer));
    EXPECT_EQ(WaitForCount(handler, 2), 2);
    EXPECT_EQ(SdkEvents::Instance().Statuses(handler).back().first, STATUS_CONNECTION_ESTABLISHED);
}

}  // namespace
