// One remote speaker's jitter buffer: the received Opus packets keyed by their Mumble sequence
// number (10 ms units), decoded in order and handed out in 10 ms blocks, one per mixer tick, with
// a playout delay that follows the network while the talker speaks.
//
// Time model. Packets come with their arrival time; the mixer asks for one block per tick and
// tells no time, so the buffer counts the blocks it handed out (its output clock). Per packet it
// keeps
//  - its relative arrival delay: arrival time minus its sequence time (10 ms per sequence step),
//    against the fastest recent packet's. Its spread is the network's jitter.
//  - its margin: how many samples before the tick that plays it (as the buffer plays now) it
//    arrived; negative when it came too late. Counted on the output clock alone, so it is exact
//    to the sample wherever in its 10 ms the mixer's tick falls, and every wait or drop moves all
//    margins by what it adds or removes.
// The target playout delay is a high percentile of the relative arrival delays, but while losses
// are seen at least one frame, so that the packet after a lost one is there in time to rebuild it
// from its FEC copy: the buffer plays at the target when that share of the packets has a margin
// of at least zero and the fastest one a margin of at least that frame. Below it the buffer waits
// for a missing frame (conceals in place) and repeats quiet frames; above it it skips lost frames
// and drops quiet ones.
//
// Second copies. A talker may send each frame again some frames later under the same sequence
// number (CFrameCopies). The buffer learns how far behind the newest packet such a copy comes, and
// while copies come it waits for a missing frame that starts a hole too long for the next
// packet's FEC copy and concealment until its copy is due: a burst of loss then costs delay, which
// it sheds afterwards as it sheds any (dropping quiet frames), instead of a hole in the speech.
//
// Not thread-safe: CSpeaker calls it under the engine's speaker lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "voicesdk/audio/CSlidingWindow.h"

struct OpusDecoder;

namespace voicesdk {

class CJitterBuffer {
public:
    using Clock = std::chrono::steady_clock;

    // The target follows the 95th percentile of the relative arrival delays of the last 100
    // packets (1 s of 10 ms frames), with the FEC frame as a floor. On the lossy-link benchmark's
    // wire (each hop in order, 20 +- 10 ms and 2 % loss) a bidder heard 99 % of the clicks on time
    // with it, 83 % with the 99th percentile and 60 % with the 95th plus a frame on top, as before:
    // each waits for a few more of the slowest packets, and the wire's slowest are as late as
    // "on time" allows. bench/audio_bench, that wire simulated: a delay of 29 ms with 1.9 % of the
    // frames concealed (waiting for a late one), against 30 ms and 0.4 % for the 99th and 38 ms
    // and 0.2 % before; at 40 +- 20 ms and 5 % loss 50 ms and 2.8 % against 53 ms and 1.6 % and
    // 61 ms and 1.3 %. 100 packets hold the same delay as 200 within a millisecond and are back
    // 0.8 s sooner after a 300 ms outage (1.9 s against 2.7 s), so a burst of a stalled start or
    // a passed spike is soon forgotten.
    static constexpr int kDelayPercentile = 95;
    static constexpr size_t kDelayWindowPackets = 100;
    // Losses seen within this much playout keep the FEC floor under the target, so that the packet
    // after a lost one is usually there in time to rebuild it from its FEC copy. Long enough that
    // 1 % loss keeps it on, short enough that a clean link soon gets its small delay back.
    static constexpr auto kLossMemory = std::chrono::seconds(10);
    // Never more audio than this waits in the buffer, whatever arrives; the target stays below it.
    static constexpr auto kMaxBuffered = std::chrono::milliseconds(500);
    static constexpr auto kMaxTargetDelay = std::chrono::milliseconds(300);
    // A fresh buffer (a new speaker: the engine ends one after a gap without packets) that gets
    // a packet this far ahead of the pace its first packet set was given a backlog: speech held
    // up during a dropout (a TCP retransmission, the sender's queue) that comes in one go once
    // the link is back. Nothing of it is worth playing late, so the buffer starts afresh at that
    // packet, as often as the backlog goes on. Five frames: more than the benchmark's rough wire
    // (40 +- 20 ms) spreads two packets at the start of a spurt.
    static constexpr auto kBacklogLead = std::chrono::milliseconds(50);
    // How long after its start a buffer counts as fresh: a backlog comes within a few round trips
    // of TCP's slow start, and each start afresh counts anew. Later the delay tracking rules.
    static constexpr auto kFreshSpan = std::chrono::milliseconds(300);
    // Copies count as coming while one came within this much playout.
    static constexpr auto kCopyMemory = std::chrono::seconds(1);
    // A copy further behind the newest packet than this is not waited for.
    static constexpr uint64_t kMaxCopyLagFrames = 30;
    // A hole of this many frames or fewer is rebuilt and concealed rather than waited for.
    static constexpr uint64_t kMaxUnawaitedHole = 2;
    // A longer hole is waited for only while bursts are seen: at least one in kBurstShareInverse
    // of the last kHoleHistory holes was longer too. Random loss makes such holes rare (one in a
    // hundred at 10 % loss), so its occasional long hole is concealed instead of delaying the
    // speech after it.
    static constexpr size_t kHoleHistory = 8;
    static constexpr size_t kBurstShareInverse = 4;

    // How the target is computed; the defaults are what the engine uses, the benchmark compares
    // others.
    // Room for the FEC copy while losses are seen: none, a floor under the target (the fastest
    // packets arrive at least one frame early), or one frame added on top of the percentile.
    enum class EFecRoom { None, Floor, Added };
    struct SSettings {
        int delayPercentile = kDelayPercentile;
        size_t delayWindowPackets = kDelayWindowPackets;
        EFecRoom fecRoom = EFecRoom::Floor;
    };

    struct SStats {
        uint64_t played = 0;      // frames decoded from their own packet
        uint64_t recovered = 0;   // lost frames decoded from the next packet's FEC copy (1)
        uint64_t concealed = 0;   // frames made up by the decoder: lost, or waiting for a late one
        uint64_t inserted = 0;    // frames made up after a quiet one, to lengthen the delay
        uint64_t dropped = 0;     // frames dropped to shorten the delay or to keep the bound
        uint64_t stale = 0;       // frames of a backlog not played (see kBacklogLead)
        uint64_t late = 0;        // packets that came after their playout time
        uint64_t duplicates = 0;  // packets that came a second time
        uint64_t awaitedCopies = 0;  // blocks concealed in place while a copy was due
        int targetDelayMs = 0;       // the playout delay wanted beyond the fastest packet's
        int currentDelayMs = 0;      // the playout delay now beyond the fastest packet's
        int bufferedMs = 0;          // audio waiting: packets not played yet and decoded samples
        // (1) Counted where the next packet has the SILK layer that carries the copy; one whose
        // talker expected no loss holds none, and the decoder conceals in its place.
    };

    enum class EPut { Queued, Duplicate, Late, Invalid };

    CJitterBuffer();
    explicit CJitterBuffer(const SSettings& settings);
    ~CJitterBuffer();
    CJitterBuffer(const CJitterBuffer&) = delete;
    CJitterBuffer& operator=(const CJitterBuffer&) = delete;

    bool IsValid() const { return m_pDecoder != nullptr; }

    // Keeps one packet that arrived at `arrival`. Invalid (and nothing kept) when the payload is
    // no Opus packet of at most AudioFormat::kMaxPacketSamples or the sequence number is beyond
    // any sender's count (2^62).
    EPut Put(uint64_t sequence, const uint8_t* data, size_t size, Clock::time_point arrival);

    // The talker ended the spurt: a missing frame after what is buffered is the end, not a loss.
    void EndSpurt() { m_bEnded = true; }

    // The mixer's tick has come and ReadBlock follows. A packet that comes in between is late
    // for the target (it missed the tick), yet still plays in this block when it is the frame
    // the block waits for.
    void BeginTick() { m_bTickBegun = true; }
    // Whether ReadBlock would now conceal while it waits for the frame due next: nothing to
    // decode, the frame neither there nor given up, and no block concealed for it yet.
    bool AwaitsDueFrame() const;

    // Writes the next AudioFormat::kSamplesPer10Ms samples, silence where nothing plays.
    void ReadBlock(int16_t* out);

    // Nothing is left to play.
    bool IsDrained() const { return m_Packets.empty() && m_Decoded.empty(); }

    SStats Stats() const;

private:
    struct SPacket {
        std::vector<uint8_t> data;
        int samples = 0;
    };

    void Start(uint64_t sequence, Clock::time_point arrival);
    bool IsRestart(uint64_t sequence) const;
    bool LeadsTheStart(uint64_t sequence, Clock::time_point arrival) const;
    void StartAfresh(uint64_t sequence, Clock::time_point arrival);
    bool WasReceived(uint64_t sequence) const;
    void NoteArrival(uint64_t sequence, Clock::time_point arrival);
    void KeepBound();

    bool Pull();
    void DropOverlapped();
    void PlayDue();
    bool PlayMissing();
    bool WaitsForMissingFrame() const;
    bool CopiesCome() const;
    bool AwaitsCopy() const;
    bool BurstsSeen() const;
    void NoteHole(uint64_t slots);
    void NoteDuplicate(uint64_t sequence);
    bool SkipLost(uint64_t hole);
    void RebuildOrConceal(uint64_t hole);
    void Conceal(uint64_t& counter, bool inPlace);
    bool ShouldDrop(bool quiet, int samples) const;
    bool DueIsThere() const;
    void TrackExcess();

    int Decode(const SPacket& packet, int samples, bool fec);
    void Append(int count);
    bool IsQuiet(int count) const;
    void NoteLoss();

    int64_t Excess() const;
    int64_t FecAllowance() const;
    int64_t AddedRoom() const;
    int64_t TargetBeyondFastest() const;
    int64_t SpreadBeyondCap() const;

    SSettings m_Settings;
    OpusDecoder* m_pDecoder = nullptr;
    std::map<uint64_t, SPacket> m_Packets;
    std::deque<uint64_t> m_Received;  // the latest sequence numbers, for duplicates
    std::deque<int16_t> m_Decoded;    // decoded samples not handed out yet
    std::vector<int16_t> m_Pcm;       // scratch for one decoded packet
    CSlidingWindow m_SendOffsets;     // arrival minus sequence time, microseconds
    CSlidingWindow m_Margins;         // sequence position minus output position at arrival
    SStats m_Stats;                   // the counts; the delays are filled in by Stats()

    Clock::time_point m_Base;
    Clock::time_point m_StartArrival;  // of the packet the buffer last started at
    bool m_bStarted = false;
    bool m_bEnded = false;
    bool m_bInsertPending = false;
    bool m_bTickBegun = false;
    // The frame due next was already waited for with a concealed block: it is more than a tick
    // late (an outage, or lost), and the mixer waits for it no more.
    bool m_bDueOverdue = false;
    uint64_t m_nAnchor = 0;     // the sequence whose sequence time is 0
    uint64_t m_nNext = 0;       // the sequence due next
    uint64_t m_nNewestEnd = 0;  // one past the last sequence received
    int m_nLastSamples = 0;     // length of the last frame played
    // Samples handed out so far, and the sequence position (in samples since the anchor) minus
    // the output position: it falls when the buffer waits or repeats, rises when it skips or
    // drops. A packet's margin is its entry in m_Margins minus m_nMapping.
    int64_t m_nOutput = 0;
    int64_t m_nMapping = 0;
    // Output positions (samples) of the last loss, the last drop, and since when the delay stays
    // above the target (-1: it does not).
    int64_t m_nLastLoss = 0;
    int64_t m_nLastDrop = 0;
    int64_t m_nExcessSince = -1;
    bool m_bLossSeen = false;
    // Copies: since when (output position) none came, and how far (slots) behind the newest
    // packet's end the last one came.
    bool m_bCopiesSeen = false;
    int64_t m_nLastCopy = 0;
    uint64_t m_nCopyLag = 0;
    // Of the last kHoleHistory holes before a newly arrived packet, whether each was longer than
    // kMaxUnawaitedHole.
    std::deque<bool> m_LongHoles;
    // Order statistics of the windows as of the last arrival: the percentile and the smallest of
    // the arrival offsets (microseconds), the margins' matching low percentile and their largest
    // (the fastest packet's, samples).
    int64_t m_nPercentileUs = 0;
    int64_t m_nFastestUs = 0;
    int64_t m_nLowMargin = 0;
    int64_t m_nHighMargin = 0;
};

}  // namespace voicesdk
