// Voice packets of remote speakers as a hostile server could forward them,
// through the playback side: each speaker's jitter buffer and Opus decoder
// driven on a clock of the input's choosing and mixed block by block, and the
// same packets into a running audio engine whose mixer plays them to the null
// device. Every block a speaker adds must be one block of 16-bit samples.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include "voicesdk/audio/AudioFormat.h"
#include "voicesdk/audio/CAudioEngine.h"
#include "voicesdk/audio/CSpeaker.h"

using namespace voicesdk;

namespace {

constexpr int kMaxPackets = 48;

void Require(bool condition) {
    if (!condition) std::abort();
}

// One engine for the whole run, as a program has one per connection.
CAudioEngine& Engine() {
    static CAudioEngine* engine = [] {
        auto* made = new CAudioEngine(CAudioEngine::SCallbacks{});
        made->OpenPlayback("null");
        return made;
    }();
    return *engine;
}

// The input as packets: [op][sequence step][length][payload...]; op's low
// two bits pick one of four speakers, bit 2 marks the terminator, the high
// nibble is the time (in 2 ms) until the next packet. At most kMaxPackets are
// read, which keeps a run short enough for the fuzzer to try many.
struct Packet {
    uint32_t session;
    uint64_t sequence;
    bool terminator;
    const uint8_t* payload;
    size_t size;
    int delayMs;
};

bool NextPacket(const uint8_t*& data, size_t& size, std::map<uint32_t, uint64_t>& sequences,
                Packet& packet) {
    if (size < 3) return false;
    const uint8_t op = data[0];
    packet.session = op & 3u;
    packet.sequence = sequences[packet.session] += data[1];
    packet.terminator = (op & 4u) != 0;
    packet.size = std::min<size_t>(data[2], size - 3);
    packet.payload = data + 3;
    packet.delayMs = (op >> 4) * 2;
    data += 3 + packet.size;
    size -= 3 + packet.size;
    return true;
}

// What the mixer does with the speakers for one 10 ms block, checked.
void MixOneBlock(std::map<uint32_t, std::unique_ptr<CSpeaker>>& speakers,
                 CSpeaker::Clock::time_point now) {
    for (auto it = speakers.begin(); it != speakers.end();) {
        int32_t block[AudioFormat::kSamplesPer10Ms] = {};
        it->second->MixInto(block);
        for (int32_t sample : block) Require(sample >= INT16_MIN && sample <= INT16_MAX);
        it = it->second->IsFinished(now) ? speakers.erase(it) : std::next(it);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CAudioEngine& engine = Engine();
    std::map<uint32_t, std::unique_ptr<CSpeaker>> speakers;
    std::map<uint32_t, uint64_t> sequences;
    std::set<uint32_t> heard;
    auto now = CSpeaker::Clock::time_point{} + std::chrono::hours(1);
    Packet packet{};
    for (int count = 0; count < kMaxPackets && NextPacket(data, size, sequences, packet); ++count) {
        engine.OnVoicePacket(packet.session, packet.sequence, packet.payload, packet.size,
                             packet.terminator);
        heard.insert(packet.session);
        auto& speaker = speakers[packet.session];
        if (!speaker) speaker = std::make_unique<CSpeaker>(now);
        Require(speaker->IsValid());
        speaker->Put(packet.sequence, packet.payload, packet.size, packet.terminator, now);
        for (int elapsed = 0; elapsed < packet.delayMs; elapsed += 10) {
            now += std::chrono::milliseconds(10);
            MixOneBlock(speakers, now);
        }
    }
    // The next input starts with no speaker, in the engine too.
    for (uint32_t session : heard) engine.RemoveSpeaker(session);
    return 0;
}
