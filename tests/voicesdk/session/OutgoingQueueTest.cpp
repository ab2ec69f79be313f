#include <gtest/gtest.h>

#include "voicesdk/session/COutgoingQueue.h"

using namespace voicesdk;

namespace {

std::vector<uint8_t> Bytes(uint8_t tag) { return {tag}; }

// A stalled link: the queue keeps only the latest second of speech, and every
// control message, in their order.
TEST(VoicesdkOutgoingQueue, KeepsTheLatestSecondOfVoiceAndAllControl) {
    COutgoingQueue queue;
    queue.PushControl(Bytes(0xC0));
    for (int frame = 0; frame < 150; ++frame) {  // 3 s of 20 ms frames
        queue.PushVoice(Bytes(static_cast<uint8_t>(frame)), 20);
        if (frame == 100) queue.PushControl(Bytes(0xC1));
    }
    EXPECT_EQ(queue.VoiceMs(), COutgoingQueue::kMaxVoiceMs);
    EXPECT_EQ(queue.DroppedVoiceFrames(), 100u);
    const std::vector<uint8_t> taken = queue.Take(true);
    ASSERT_EQ(taken.size(), 52u);  // two control messages and 50 frames
    EXPECT_EQ(taken.front(), 0xC0);
    EXPECT_EQ(taken[1], 100);  // the oldest frame still held
    EXPECT_EQ(taken[2], 0xC1);
    EXPECT_EQ(taken.back(), 149);
    EXPECT_FALSE(queue.HasVoice());
    EXPECT_TRUE(queue.Take(true).empty());
}

// While the socket is backed up only control messages leave; the voice waits,
// still bounded, and follows once the socket is free.
TEST(VoicesdkOutgoingQueue, HeldVoiceWaitsBehindControl) {
    COutgoingQueue queue;
    queue.PushVoice(Bytes(1), 20);
    queue.PushControl(Bytes(0xC0));
    queue.PushVoice(Bytes(2), 20);
    EXPECT_EQ(queue.Take(false), std::vector<uint8_t>{0xC0});
    EXPECT_EQ(queue.VoiceMs(), 40);
    EXPECT_EQ(queue.Take(true), (std::vector<uint8_t>{1, 2}));
}

}  // namespace
