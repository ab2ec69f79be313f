// What a relay reads from a voice feed: one message of the feed's socket. A message the reader
// takes is a frame that the talking client's side would have written the same way, byte for
// byte; anything else is refused, and nothing is read beyond the message.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "voicesdk/feed/CVoiceFeedSocket.h"

using voicesdk::CVoiceFeedSocket;

namespace {
void Require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of its own size, so that reading past the message shows as an overflow.
    const std::vector<uint8_t> message(data, data + size);
    CVoiceFeedSocket::SFrame frame;
    if (!CVoiceFeedSocket::Decode(message.data(), message.size(), frame)) return 0;
    Require(frame.nSize > 0 && frame.nSize <= CVoiceFeedSocket::kMaxFrameBytes);
    Require(frame.nSequenceStep >= 1 && frame.nSequenceStep <= CVoiceFeedSocket::kMaxSequenceStep);
    std::vector<uint8_t> again;
    Require(CVoiceFeedSocket::Encode(frame, again));
    Require(again == message);
    return 0;
}
