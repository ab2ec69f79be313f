// The jitter buffer (and the speaker around it) on synthetic arrival schedules: real Opus frames
// from the capture encoder, arrival times and mixer ticks as explicit time points.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include "AudioTestSignals.h"
#include "OpusFrames.h"
#include "voicesdk/audio/AudioFormat.h"
#include "voicesdk/audio/CCaptureEncoder.h"
#include "voicesdk/audio/CJitterBuffer.h"
#include "voicesdk/audio/CSpeaker.h"

using namespace voicesdk;

namespace {
using Clock = CJitterBuffer::Clock;
using OpusFrames::Packets;
constexpr size_t kBlock = AudioFormat::kSamplesPer10Ms;
constexpr uint64_t kFirstSequence = 1000;
// The mixer's ticks fall this far into each 10 ms of the sender's clock.
constexpr double kTickPhaseMs = 3.7;

Clock::time_point At(double ms) {
    return Clock::time_point{} + std::chrono::hours(1) +
           std::chrono::microseconds(std::llround(ms * 1000));
}

struct Arrival {
    double ms;
    size_t index;  // of the packet; its sequence number is kFirstSequence + index
};

// The network's delay for each packet (sent at index × 10 ms); below zero: lost.
using DelayOf = std::function<double(size_t index)>;

std::vector<Arrival> Schedule(size_t count, const DelayOf& delay) {
    std::vector<Arrival> arrivals;
    for (size_t i = 0; i < count; ++i) {
        const double d = delay(i);
        if (d >= 0) arrivals.push_back({static_cast<double>(i) * 10 + d, i});
    }
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const Arrival& a, const Arrival& b) { return a.ms < b.ms; });
    return arrivals;
}

struct Playout {
    std::vector<int16_t> samples;
    std::vector<CJitterBuffer::SStats> ticks;  // after each tick, the one at TickMs(n)
    const CJitterBuffer::SStats& TickAt(double ms) const {
        const auto n = static_cast<size_t>(std::max(0.0, (ms - kTickPhaseMs) / 10));
        return ticks[std::min(n, ticks.size() - 1)];
    }
};

// Plays the arrivals through `buffer`, one block per tick, until everything came and played; the
// last packet ends the spurt, as its terminator flag would.
Playout Play(CJitterBuffer& buffer, const Packets& packets, const std::vector<Arrival>& arrivals) {
    Playout out;
    std::vector<int16_t> block(kBlock);
    size_t next = 0;
    const size_t most = static_cast<size_t>(arrivals.back().ms / 10) + 1000;
    for (size_t tick = 0; tick < most && (next < arrivals.size() || !buffer.IsDrained()); ++tick) {
        const double now = kTickPhaseMs + static_cast<double>(tick) * 10;
        for (; next < arrivals.size() && arrivals[next].ms <= now; ++next) {
            const auto& p = packets[arrivals[next].index];
            buffer.Put(kFirstSequence + arrivals[next].index, p.data(), p.size(),
                       At(arrivals[next].ms));
            if (arrivals[next].index + 1 == packets.size()) buffer.EndSpurt();
        }
        buffer.ReadBlock(block.data());
        out.samples.insert(out.samples.end(), block.begin(), block.end());
        out.ticks.push_back(buffer.Stats());
    }
    return out;
}

size_t FirstPlayedTick(const Playout& p) {
    size_t n = 0;
    while (n < p.ticks.size() && p.ticks[n].played == 0) ++n;
    return n;
}

// The lag (samples) at which `decoded` best matches `reference` over [begin, begin + count).
size_t BestLag(const std::vector<int16_t>& decoded, const std::vector<int16_t>& reference,
               size_t begin, size_t count, size_t mostLag = 4000) {
    size_t best = 0;
    double bestScore = -1e300;
    for (size_t lag = 0; lag < mostLag && begin + count + lag <= decoded.size(); ++lag) {
        double score = 0;
        for (size_t i = begin; i < begin + count; ++i)
            score += static_cast<double>(decoded[i + lag]) * reference[i];
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// Log-spectral distance (dB) of two stretches of `count` samples, Hann-windowed, in 100 Hz steps
// up to 8 kHz: how differently they sound, deaf to the phase a speech codec does not keep.
double SpectralDistance(const int16_t* a, const int16_t* b, size_t count) {
    auto power = [count](const int16_t* x, double hz) {
        std::complex<double> sum = 0;
        for (size_t k = 0; k < count; ++k) {
            const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * k / count);
            sum += window * x[k] *
                   std::polar(1.0, -2 * std::numbers::pi * hz * k / AudioFormat::kSampleRate);
        }
        return std::norm(sum) + 1.0;
    };
    double total = 0;
    int bands = 0;
    for (double hz = 100; hz < 8000; hz += 100, ++bands) {
        const double d = 10 * std::log10(power(a, hz) / power(b, hz));
        total += d * d;
    }
    return std::sqrt(total / bands);
}

}  // namespace

// One continuous spurt: 20 ms of network delay, 0 to 40 ms more at random from 3 s to 8 s.
TEST(JitterBufferTest, DelayFollowsJitterDuringASpurtAndComesBackAfterIt) {
    const auto speech = AudioTest::SpeechLike(22.0);
    const Packets packets = OpusFrames::Encode(speech, 5);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> jitter(0, 40);
    const auto arrivals = Schedule(packets.size(), [&](size_t i) {
        const double sent = static_cast<double>(i) * 10;
        return 20 + (sent >= 3000 && sent < 8000 ? jitter(rng) : 0);
    });
    CJitterBuffer buffer;
    const Playout p = Play(buffer, packets, arrivals);

    EXPECT_LE(p.TickAt(2900).currentDelayMs, 2) << "a clean start plays at once";
    EXPECT_GE(p.TickAt(7900).targetDelayMs, 30);
    EXPECT_GE(p.TickAt(7900).currentDelayMs, 30) << "the delay grew while the talker spoke";
    EXPECT_LE(p.TickAt(7900).late - p.TickAt(5000).late, 6u)
        << "few frames came late once it had grown";
    EXPECT_LE(p.TickAt(13000).currentDelayMs, 12)
        << "back to the FEC frame while losses are recent";
    EXPECT_LE(p.TickAt(21000).currentDelayMs, 2) << "and back to nothing after them";
}

struct SpikeCase {
    const char* name;
    double outageMs;  // at 5 s, everything arriving during it is held until its end
};

void PrintTo(const SpikeCase& c, std::ostream* os) { *os << c.name; }

class JitterBufferSpikeTest : public ::testing::TestWithParam<SpikeCase> {};

TEST_P(JitterBufferSpikeTest, IsCaughtUpInBoundedTimeAndTheBufferStaysBounded) {
    const SpikeCase& c = GetParam();
    const Packets packets = OpusFrames::Encode(AudioTest::SpeechLike(14.0), 5);
    const double start = 5000, end = start + c.outageMs;
    const auto arrivals = Schedule(packets.size(), [&](size_t i) {
        const double at = static_cast<double>(i) * 10 + 20;
        return (at >= start && at < end ? end : at) - static_cast<double>(i) * 10;
    });
    CJitterBuffer buffer;
    const Playout p = Play(buffer, packets, arrivals);

    const auto kBound = static_cast<int>(CJitterBuffer::kMaxBuffered.count());
    for (const auto& tick : p.ticks) ASSERT_LE(tick.bufferedMs, kBound);
    EXPECT_GE(p.TickAt(end + 50).currentDelayMs, std::min(c.outageMs, 300.0) - 20)
        << "the spike's audio is kept, not skipped";
    EXPECT_LE(p.TickAt(end + 5000).currentDelayMs, 2) << "caught up within 5 s";
    EXPECT_EQ(p.ticks.back().late, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, JitterBufferSpikeTest,
                         ::testing::Values(SpikeCase{"Outage300Ms", 300},
                                           SpikeCase{"Outage2S", 2000}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {
// The mean spectral distance to the input over the frames lost, when `packets` play through a
// buffer on a clean link.
double DistanceOverLosses(const std::vector<int16_t>& speech, const Packets& packets,
                          const std::vector<size_t>& lost, uint64_t& recovered) {
    const auto arrivals = Schedule(packets.size(), [&](size_t i) {
        return std::find(lost.begin(), lost.end(), i) != lost.end() ? -1.0 : 20.0;
    });
    CJitterBuffer buffer;
    const Playout p = Play(buffer, packets, arrivals);
    recovered = p.ticks.back().recovered;
    // The output lags the input by the encoder's look-ahead and by the buffer's own delay, found
    // on the voice after each loss.
    const std::vector<int16_t> clean = OpusFrames::DecodeAll(packets);
    const size_t lookahead = static_cast<size_t>(CCaptureEncoder(10).LookaheadSamples());
    double total = 0;
    for (size_t frame : lost) {
        const size_t lag = BestLag(p.samples, clean, (frame + 3) * kBlock, 12 * kBlock);
        total += SpectralDistance(speech.data() + frame * kBlock,
                                  p.samples.data() + frame * kBlock + lookahead + lag, kBlock);
    }
    return total / static_cast<double>(lost.size());
}
}  // namespace

// The second frame of each syllable is lost on a clean link. With the FEC copy (5 % loss
// expected) the buffer rebuilds it much closer to the input than without one (no loss expected:
// the decoder can only conceal, and concealment cannot foresee an onset).
TEST(JitterBufferTest, LostFrameIsRebuiltFromTheNextPacketsFecCopy) {
    const auto speech = AudioTest::SpeechLike(4.0);
    std::vector<size_t> lost;
    for (size_t syllable = 40; syllable < 400; syllable += 40) lost.push_back(syllable + 2);
    uint64_t recovered = 0, unused = 0;
    const double rebuilt =
        DistanceOverLosses(speech, OpusFrames::Encode(speech, 5), lost, recovered);
    const double concealed =
        DistanceOverLosses(speech, OpusFrames::Encode(speech, 0), lost, unused);
    EXPECT_LT(rebuilt, concealed - 1.0);
    EXPECT_EQ(recovered, lost.size());
}

namespace {
// A talker's second copies (CFrameCopies): each frame again 60 ms after the first.
constexpr double kCopyAfterMs = 60;
constexpr size_t kBurstStart = 200;
constexpr size_t kBurstFrames = 5;

struct BurstPlayout {
    double distance = 0;           // spectral distance to the input over the burst's frames, dB
    std::vector<int16_t> samples;  // what the buffer handed out
    CJitterBuffer::SStats stats;
};

using LostOf = std::function<bool(size_t index)>;

LostOf BurstOf(size_t lostFrames) {
    return [lostFrames](size_t i) { return i >= kBurstStart && i < kBurstStart + lostFrames; };
}

// The first copies of the frames `lost` picks lost on a link of 20 ms (`lostFrames` frames in a
// row from kBurstStart), optionally with every frame's second copy.
BurstPlayout PlayBurst(const std::vector<int16_t>& speech, const Packets& packets,
                       const LostOf& lost, bool withCopies) {
    auto arrivals = Schedule(packets.size(), [&lost](size_t i) { return lost(i) ? -1.0 : 20.0; });
    if (withCopies) {
        const auto copies =
            Schedule(packets.size(), [](size_t) { return 20.0 + kCopyAfterMs + 0.5; });
        arrivals.insert(arrivals.end(), copies.begin(), copies.end());
        std::stable_sort(arrivals.begin(), arrivals.end(),
                         [](const Arrival& a, const Arrival& b) { return a.ms < b.ms; });
    }
    CJitterBuffer buffer;
    Playout p;
    {
        // The copies of the last frames come after the last original: the spurt ends with them.
        std::vector<int16_t> block(kBlock);
        size_t next = 0;
        for (size_t tick = 0; tick < packets.size() + 1000 && next < arrivals.size(); ++tick) {
            const double now = kTickPhaseMs + static_cast<double>(tick) * 10;
            for (; next < arrivals.size() && arrivals[next].ms <= now; ++next) {
                const auto& packet = packets[arrivals[next].index];
                buffer.Put(kFirstSequence + arrivals[next].index, packet.data(), packet.size(),
                           At(arrivals[next].ms));
            }
            buffer.ReadBlock(block.data());
            p.samples.insert(p.samples.end(), block.begin(), block.end());
        }
    }
    BurstPlayout out;
    out.stats = buffer.Stats();
    out.samples = p.samples;
    const std::vector<int16_t> clean = OpusFrames::DecodeAll(packets);
    const size_t lookahead = static_cast<size_t>(CCaptureEncoder(10).LookaheadSamples());
    const size_t begin = kBurstStart * kBlock;
    const size_t lag = BestLag(p.samples, clean, begin, kBurstFrames * kBlock, 8000);
    for (size_t frame = 0; frame < kBurstFrames; ++frame) {
        out.distance +=
            SpectralDistance(speech.data() + begin + frame * kBlock,
                             p.samples.data() + begin + frame * kBlock + lookahead + lag, kBlock) /
            kBurstFrames;
    }
    return out;
}
}  // namespace

// A burst of five frames, beyond what the next packet's FEC copy rebuilds: with the talker's
// second copies the listener waits for them and plays the burst's speech as sent; without them
// it can only conceal.
TEST(JitterBufferTest, BurstOfFiveLostFramesIsPlayedFromTheSecondCopies) {
    const auto speech = AudioTest::SpeechLike(4.0);
    const Packets packets = OpusFrames::Encode(speech, 5);
    const BurstPlayout copied = PlayBurst(speech, packets, BurstOf(kBurstFrames), true);
    const BurstPlayout concealed = PlayBurst(speech, packets, BurstOf(kBurstFrames), false);
    const BurstPlayout clean = PlayBurst(speech, packets, BurstOf(0), false);
    // Played from the packets, none concealed for loss; the delay the wait added is shed by
    // dropping quiet frames afterwards.
    EXPECT_EQ(copied.stats.played + copied.stats.dropped, packets.size());
    EXPECT_EQ(copied.stats.recovered, 0u);
    EXPECT_GT(copied.stats.awaitedCopies, 0u);
    EXPECT_LT(copied.distance, clean.distance + 1.0)
        << "copies " << copied.distance << " dB, no loss " << clean.distance << " dB";
    EXPECT_GT(concealed.distance, clean.distance + 3.0)
        << "concealment " << concealed.distance << " dB, no loss " << clean.distance << " dB";
}

// A hole of two frames while copies come: the first is concealed and the next packet's FEC
// rebuilds the second, and the listener plays through it what it plays without copies, instead
// of waiting for them and playing the speech after the hole later.
TEST(JitterBufferTest, TwoLostFramesAreNotWaitedForWhileCopiesCome) {
    const auto speech = AudioTest::SpeechLike(4.0);
    const Packets packets = OpusFrames::Encode(speech, 5);
    const BurstPlayout copied = PlayBurst(speech, packets, BurstOf(2), true);
    const BurstPlayout alone = PlayBurst(speech, packets, BurstOf(2), false);
    EXPECT_EQ(copied.stats.awaitedCopies, 0u);
    EXPECT_EQ(copied.stats.recovered, 1u);
    const size_t through = (kBurstStart + 20) * kBlock;
    ASSERT_GE(copied.samples.size(), through);
    ASSERT_GE(alone.samples.size(), through);
    size_t differing = 0;
    for (size_t i = 0; i < through; ++i) differing += copied.samples[i] != alone.samples[i];
    EXPECT_EQ(differing, 0u) << "of the first " << through << " samples";
}

// A hole of three frames is waited for only while bursts are seen: not among the lone losses of
// random loss (seven lone frames lost before it), but when the holes before it were as long.
TEST(JitterBufferTest, ThreeLostFramesAreWaitedForOnlyWhileBurstsAreSeen) {
    const auto speech = AudioTest::SpeechLike(4.0);
    const Packets packets = OpusFrames::Encode(speech, 5);
    constexpr size_t kHoleFrames = 3, kEarlierHoles = 7, kEvery = 20;
    const auto holesBefore = [](size_t earlierHoleFrames) {
        return [earlierHoleFrames](size_t i) {
            if (i >= kBurstStart) return i < kBurstStart + kHoleFrames;
            const size_t back = kBurstStart - i;  // the earlier holes end kEvery frames apart
            const size_t hole = (back - 1) / kEvery, into = (back - 1) % kEvery;
            return hole < kEarlierHoles && into >= kEvery - earlierHoleFrames;
        };
    };
    const BurstPlayout random = PlayBurst(speech, packets, holesBefore(1), true);
    const BurstPlayout bursts = PlayBurst(speech, packets, holesBefore(kHoleFrames), true);
    EXPECT_EQ(random.stats.awaitedCopies, 0u);
    EXPECT_GT(bursts.stats.awaitedCopies, 0u);
}

struct OrderCase {
    const char* name;
    DelayOf delay;
    DelayOf copyDelay;  // of a second copy of each packet; below zero: none
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class JitterBufferOrderTest : public ::testing::TestWithParam<OrderCase> {};

// The playout is exactly what a decoder fed every packet once, in order, plays.
TEST_P(JitterBufferOrderTest, PlaysEveryPacketOnceInOrder) {
    const OrderCase& c = GetParam();
    const Packets packets = OpusFrames::Encode(AudioTest::Sine(440, 1.0, 8000), 0);
    auto arrivals = Schedule(packets.size(), c.delay);
    const auto copies = Schedule(packets.size(), c.copyDelay);
    arrivals.insert(arrivals.end(), copies.begin(), copies.end());
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const Arrival& a, const Arrival& b) { return a.ms < b.ms; });
    CJitterBuffer buffer;
    const Playout p = Play(buffer, packets, arrivals);

    const std::vector<int16_t> expected = OpusFrames::DecodeAll(packets);
    const size_t first = FirstPlayedTick(p) * kBlock;
    ASSERT_GE(p.samples.size(), first + expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), p.samples.begin() + first));
    const CJitterBuffer::SStats& s = p.ticks.back();
    EXPECT_EQ(s.played, packets.size());
    EXPECT_EQ(s.duplicates, copies.size());
    EXPECT_EQ(s.late + s.concealed + s.recovered + s.dropped + s.inserted, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JitterBufferOrderTest,
    ::testing::Values(
        // The first two come late, so the playout starts late; then each odd packet overtakes
        // the even one before it.
        OrderCase{"OvertakingPairs", [](size_t i) { return i < 2   ? 30.0
                                                           : i % 2 ? 12.0
                                                                   : 25.0; },
                  [](size_t) { return -1.0; }},
        // Every packet comes twice, the copy after the original has played.
        OrderCase{"EveryPacketTwice", [](size_t) { return 20.0; }, [](size_t) { return 45.0; }}),
    [](const auto& info) { return std::string(info.param.name); });

// A clean link (20 ms, well within ± 0.3 ms): each frame plays at the first tick after it came,
// and the target holds no FEC frame.
TEST(JitterBufferTest, CleanLinkPlaysEachFrameAtTheFirstTickAfterIt) {
    const Packets packets = OpusFrames::Encode(AudioTest::SpeechLike(3.0), 5);
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> wobble(-0.3, 0.3);
    const auto arrivals = Schedule(packets.size(), [&](size_t) { return 20 + wobble(rng); });
    CJitterBuffer buffer;
    const Playout p = Play(buffer, packets, arrivals);

    // The first packet comes at 20 ms: the tick at 23.7 ms plays it, and every other on time.
    ASSERT_EQ(FirstPlayedTick(p), 2u);
    const std::vector<int16_t> expected = OpusFrames::DecodeAll(packets);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), p.samples.begin() + 2 * kBlock));
    for (const auto& tick : p.ticks) ASSERT_EQ(tick.targetDelayMs, 0);
}

// The mixer's tick has begun (the sound output asked) and the due frame is not there: the buffer
// says it awaits it, and a frame that comes before the block is read plays in its place, with
// nothing concealed.
TEST(JitterBufferTest, AFrameThatComesAfterTheTickBeganPlaysInItsPlace) {
    const Packets packets = OpusFrames::Encode(AudioTest::SpeechLike(3.0), 5);
    const size_t late = 150;
    CJitterBuffer buffer;
    std::vector<int16_t> block(kBlock), played;
    for (size_t i = 0; i < packets.size(); ++i) {
        const double tick = kTickPhaseMs + 20 + static_cast<double>(i) * 10;
        const auto put = [&](double at) {
            buffer.Put(kFirstSequence + i, packets[i].data(), packets[i].size(), At(at));
        };
        if (i != late) put(tick - 3.7);
        buffer.BeginTick();
        ASSERT_EQ(buffer.AwaitsDueFrame(), i == late) << i;
        if (i == late) put(tick + 1);
        ASSERT_FALSE(buffer.AwaitsDueFrame()) << i;
        buffer.ReadBlock(block.data());
        played.insert(played.end(), block.begin(), block.end());
    }
    const std::vector<int16_t> expected = OpusFrames::DecodeAll(packets);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), played.begin()));
    EXPECT_EQ(buffer.Stats().concealed, 0u);
}

// A frame that did not come within the mixer's wait is concealed, and then not waited for again:
// an outage shortens the output's queue once, not at every tick of it. The next frame that comes
// is waited for as before.
TEST(JitterBufferTest, AFrameIsAwaitedAtOneTickOnly) {
    const Packets packets = OpusFrames::Encode(AudioTest::SpeechLike(1.0), 5);
    CJitterBuffer buffer;
    std::vector<int16_t> block(kBlock);
    const auto put = [&](size_t i) {
        buffer.Put(kFirstSequence + i, packets[i].data(), packets[i].size(),
                   At(static_cast<double>(i) * 10));
    };
    put(0);
    buffer.BeginTick();
    buffer.ReadBlock(block.data());
    std::vector<bool> awaited;
    for (int tick = 0; tick < 5; ++tick) {  // packet 1 does not come
        buffer.BeginTick();
        awaited.push_back(buffer.AwaitsDueFrame());
        buffer.ReadBlock(block.data());
    }
    EXPECT_EQ(awaited, (std::vector<bool>{true, false, false, false, false}));
    put(1);
    buffer.BeginTick();
    buffer.ReadBlock(block.data());
    buffer.BeginTick();
    EXPECT_TRUE(buffer.AwaitsDueFrame()) << "packet 2 is awaited";
}

// Yet such a packet missed its tick: when every packet comes after its tick began, the buffer
// lengthens its delay until they come before it, rather than keep the mixer waiting each tick.
TEST(JitterBufferTest, PacketsThatComeAfterTheirTickBeganLengthenTheDelay) {
    const Packets packets = OpusFrames::Encode(AudioTest::SpeechLike(3.0), 5);
    CJitterBuffer buffer;
    std::vector<int16_t> block(kBlock);
    size_t awaitedInTheLastSecond = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const double tick = kTickPhaseMs + 20 + static_cast<double>(i) * 10;
        buffer.BeginTick();
        if (i + 100 >= packets.size()) awaitedInTheLastSecond += buffer.AwaitsDueFrame() ? 1 : 0;
        buffer.Put(kFirstSequence + i, packets[i].data(), packets[i].size(), At(tick + 1));
        buffer.ReadBlock(block.data());
    }
    EXPECT_LE(awaitedInTheLastSecond, 5u);
}

// One lost packet on the clean link: the target keeps one frame more for the next loss's FEC
// copy while losses are recent, and gives it back after CJitterBuffer::kLossMemory.
TEST(JitterBufferTest, LossKeepsAFrameForTheFecCopyWhileItIsRecent) {
    const Packets packets = OpusFrames::Encode(AudioTest::SpeechLike(14.0), 5);
    const auto arrivals = Schedule(packets.size(), [](size_t i) { return i == 100 ? -1.0 : 20.0; });
    CJitterBuffer buffer;
    const Playout p = Play(buffer, packets, arrivals);

    EXPECT_EQ(p.TickAt(990).targetDelayMs, 0);
    EXPECT_EQ(p.TickAt(1100).targetDelayMs, 10);
    EXPECT_GE(p.TickAt(1600).currentDelayMs, 10) << "the frame is in the buffer after a pause";
    EXPECT_EQ(p.TickAt(12500).targetDelayMs, 0);
    EXPECT_LE(p.TickAt(13500).currentDelayMs, 2);
    EXPECT_EQ(p.ticks.back().recovered, 1u);
}

// Under jitter wider than a frame the FEC room is a floor, not a frame more: with losses recent
// the target stays at the jitter's percentile, and the packet after a loss still rebuilds it.
TEST(JitterBufferTest, FecRoomIsAFloorUnderTheJitter) {
    const Packets packets = OpusFrames::Encode(AudioTest::SpeechLike(6.0), 5);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> jitter(0, 30);
    const auto arrivals =
        Schedule(packets.size(), [&](size_t i) { return i % 50 == 25 ? -1.0 : 20 + jitter(rng); });
    CJitterBuffer buffer;
    const Playout p = Play(buffer, packets, arrivals);

    for (double at : {3000.0, 4000.0, 5000.0}) {
        EXPECT_GE(p.TickAt(at).targetDelayMs, 24) << at;
        EXPECT_LE(p.TickAt(at).targetDelayMs, 31) << at;
    }
    EXPECT_GE(p.ticks.back().recovered, 8u);
}

// A dropout of 3 s while the talker's voice went through the TCP tunnel: what it sent meanwhile
// is retransmitted in one go when the link is back (at 3 s, with the next frame), then it comes
// on time again. The gap ended the speaker, so this lands in a fresh buffer. The backlog (a tone
// for all but its last 100 ms, then silence) is dropped: the first frames played are those sent
// after the restore, and nothing is left waiting to lengthen the delay.
TEST(JitterBufferTest, ABacklogAfterAGapIsNotPlayedLate) {
    constexpr double kRestoreMs = 3000;
    CSpeaker before(At(0));
    EXPECT_TRUE(before.IsFinished(At(0) + CSpeaker::kSilenceTimeout + std::chrono::milliseconds(1)))
        << "a gap ends the speaker; the voice after it starts a new one";

    std::vector<int16_t> signal = AudioTest::Sine(440, (kRestoreMs - 100) / 1000, 8000);
    signal.resize(6 * AudioFormat::kSampleRate, 0);
    const Packets packets = OpusFrames::Encode(signal, 5);
    const auto arrivals = Schedule(packets.size(), [&](size_t i) {
        const double sent = static_cast<double>(i) * 10;
        return (sent < kRestoreMs ? kRestoreMs : sent) + 20 - sent;
    });
    CJitterBuffer buffer;
    const Playout p = Play(buffer, packets, arrivals);

    const auto restoreBlock = static_cast<size_t>(kRestoreMs / 10);
    ASSERT_GT(p.samples.size(), (restoreBlock + 100) * kBlock);
    int16_t loudest = 0;
    for (size_t i = restoreBlock * kBlock; i < p.samples.size(); ++i)
        loudest = std::max<int16_t>(loudest, static_cast<int16_t>(std::abs(p.samples[i])));
    EXPECT_LT(loudest, 500) << "the backlog's tone was played";
    EXPECT_GE(p.ticks.back().stale, static_cast<uint64_t>(kRestoreMs / 10) - 10);
    EXPECT_LE(p.TickAt(kRestoreMs + 50).bufferedMs, 20) << "a backlog waits to be played";
    EXPECT_LE(p.TickAt(kRestoreMs + 500).currentDelayMs, 2);
}

// The speaker feeds its buffer with the arrival times it is given and ends the spurt at the
// terminator: nothing is concealed after the last frame, and it is finished at once.
TEST(SpeakerTest, SpurtEndsAtTheTerminatorWithoutConcealment) {
    const Packets packets = OpusFrames::Encode(AudioTest::Sine(440, 0.3, 8000), 0);
    CSpeaker speaker(At(0));
    std::vector<int32_t> mix(kBlock);
    double now = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const bool last = i + 1 == packets.size();
        ASSERT_TRUE(
            speaker.Put(kFirstSequence + i, packets[i].data(), packets[i].size(), last, At(now)));
        speaker.MixInto(mix.data());
        EXPECT_EQ(speaker.IsFinished(At(now)), last);
        now += 10;
    }
    std::fill(mix.begin(), mix.end(), 0);
    speaker.MixInto(mix.data());
    EXPECT_TRUE(std::all_of(mix.begin(), mix.end(), [](int32_t v) { return v == 0; }));
    const CJitterBuffer::SStats s = speaker.Stats();
    EXPECT_EQ(s.played, packets.size());
    EXPECT_EQ(s.concealed, 0u);
}
