#include "voicesdk/audio/CJitterBuffer.h"

#include <opus/opus.h>

#include <algorithm>
#include <limits>

#include "voicesdk/audio/AudioFormat.h"

namespace voicesdk {

namespace {
constexpr int64_t kBlock = static_cast<int64_t>(AudioFormat::kSamplesPer10Ms);
constexpr int64_t kSlotUs = 10000;  // one sequence step, as the arrival clock counts it
// A sequence this far behind the newest one means the sender started counting afresh.
constexpr uint64_t kSequenceRestart = 100;
constexpr uint64_t kMaxBufferedSlots =
    static_cast<uint64_t>(CJitterBuffer::kMaxBuffered.count()) / 10;
// Real senders count from about zero; a number beyond this is no sequence of theirs, and keeping
// far from the top of the range spares every sum a wrap.
constexpr uint64_t kMaxSequence = uint64_t{1} << 62;
// Duplicates are recognised among this many latest sequence numbers.
constexpr size_t kReceivedHistory = 128;
// Bounds the work of one block for senders of frames shorter than 10 ms.
constexpr int kMaxPullsPerBlock = 8;
// Drops are spread: at most one per 20 ms; a loud frame only after the delay stayed above the
// target for half a second without a quiet one to drop, then one per 100 ms.
constexpr int64_t kDropGap = 2 * kBlock;
constexpr int64_t kLoudDropAfter = 50 * kBlock;
constexpr int64_t kLoudDropGap = 10 * kBlock;
// A frame below about -45 dB full scale: a pause between words, not the words.
constexpr double kQuietRms = 184.0;

constexpr int64_t MicrosOfSamples(int64_t samples) {
    return samples * 1000000 / AudioFormat::kSampleRate;
}

constexpr int64_t SamplesOfMicros(int64_t micros) {
    return micros * AudioFormat::kSampleRate / 1000000;
}

constexpr int64_t SamplesOf(std::chrono::milliseconds duration) {
    return SamplesOfMicros(std::chrono::microseconds(duration).count());
}

uint64_t SlotsOf(int samples) {
    return std::max<uint64_t>(1, (static_cast<uint64_t>(samples) + kBlock - 1) / kBlock);
}

int64_t SignedDistance(uint64_t from, uint64_t to) {
    return to >= from ? static_cast<int64_t>(to - from) : -static_cast<int64_t>(from - to);
}

// SILK and hybrid packets carry the FEC copy of the frame before them; CELT-only packets never.
bool HasSilkLayer(const std::vector<uint8_t>& packet) {
    constexpr int kFirstCeltConfig = 16;
    return !packet.empty() && (packet[0] >> 3) < kFirstCeltConfig;
}
}  // namespace

CJitterBuffer::CJitterBuffer() : CJitterBuffer(SSettings{}) {}

CJitterBuffer::CJitterBuffer(const SSettings& settings)
    : m_Settings(settings),
      m_Pcm(AudioFormat::kMaxPacketSamples),
      m_SendOffsets(settings.delayWindowPackets),
      m_Margins(settings.delayWindowPackets),
      m_nLastSamples(static_cast<int>(kBlock)),
      m_nLastDrop(std::numeric_limits<int64_t>::min() / 2) {
    int error = 0;
    m_pDecoder = opus_decoder_create(AudioFormat::kSampleRate, 1, &error);
}

CJitterBuffer::~CJitterBuffer() {
    if (m_pDecoder) opus_decoder_destroy(m_pDecoder);
}

// ---- arrivals ------------------------------------------------------------------------------

CJitterBuffer::EPut CJitterBuffer::Put(uint64_t sequence, const uint8_t* data, size_t size,
                                       Clock::time_point arrival) {
    const int samples = data && size > 0
                            ? opus_packet_get_nb_samples(data, static_cast<opus_int32>(size),
                                                         AudioFormat::kSampleRate)
                            : 0;
    if (samples <= 0 || samples > static_cast<int>(AudioFormat::kMaxPacketSamples) ||
        sequence > kMaxSequence)
        return EPut::Invalid;
    if (!m_bStarted || IsRestart(sequence)) {
        Start(sequence, arrival);
    } else if (LeadsTheStart(sequence, arrival)) {
        StartAfresh(sequence, arrival);
    }
    if (WasReceived(sequence)) {
        ++m_Stats.duplicates;
        NoteDuplicate(sequence);
        return EPut::Duplicate;
    }
    if (m_Received.size() == kReceivedHistory) m_Received.pop_front();
    m_Received.push_back(sequence);
    // A late packet still tells how late the network is: its offset counts for the target. A
    // copy whose first went missing tells only the copies' delay, which the target leaves out.
    const bool likelyCopy = CopiesCome() && sequence + m_nCopyLag <= m_nNewestEnd + 1;
    if (!likelyCopy) NoteArrival(sequence, arrival);
    if (sequence < m_nNext) {
        ++m_Stats.late;
        return EPut::Late;
    }
    if (sequence > m_nNewestEnd) NoteHole(sequence - m_nNewestEnd);
    m_Packets[sequence] = SPacket{{data, data + size}, samples};
    m_nNewestEnd = std::max(m_nNewestEnd, sequence + SlotsOf(samples));
    KeepBound();
    return EPut::Queued;
}

// The first packet, or one of a new count: it is due at the next tick.
void CJitterBuffer::Start(uint64_t sequence, Clock::time_point arrival) {
    if (!m_bStarted) m_Base = arrival;
    m_bStarted = true;
    m_StartArrival = arrival;
    m_Packets.clear();
    m_Received.clear();
    m_SendOffsets.Clear();
    m_Margins.Clear();
    m_nAnchor = m_nNext = m_nNewestEnd = sequence;
    m_nMapping = -(m_nOutput + static_cast<int64_t>(m_Decoded.size()));
}

bool CJitterBuffer::IsRestart(uint64_t sequence) const {
    const bool farBehind =
        m_nNewestEnd > kSequenceRestart && sequence < m_nNewestEnd - kSequenceRestart;
    const bool farAhead = sequence > m_nNewestEnd && sequence - m_nNewestEnd > kMaxBufferedSlots;
    return farBehind || farAhead;
}

bool CJitterBuffer::LeadsTheStart(uint64_t sequence, Clock::time_point arrival) const {
    const int64_t sinceStartUs =
        std::chrono::duration_cast<std::chrono::microseconds>(arrival - m_StartArrival).count();
    if (sinceStartUs >= std::chrono::microseconds(kFreshSpan).count()) return false;
    const int64_t leadUs = SignedDistance(m_nAnchor, sequence) * kSlotUs - sinceStartUs;
    return leadUs > std::chrono::microseconds(kBacklogLead).count();
}

// What came before this packet, and what of it was decoded, is a backlog: none of it plays.
void CJitterBuffer::StartAfresh(uint64_t sequence, Clock::time_point arrival) {
    for (const auto& [queued, packet] : m_Packets) m_Stats.stale += SlotsOf(packet.samples);
    m_Decoded.clear();
    Start(sequence, arrival);
}

bool CJitterBuffer::WasReceived(uint64_t sequence) const {
    return m_Packets.count(sequence) > 0 ||
           std::find(m_Received.begin(), m_Received.end(), sequence) != m_Received.end();
}

void CJitterBuffer::NoteDuplicate(uint64_t sequence) {
    if (sequence >= m_nNewestEnd || m_nNewestEnd - sequence > kMaxCopyLagFrames) return;
    m_bCopiesSeen = true;
    m_nLastCopy = m_nOutput;
    m_nCopyLag = m_nNewestEnd - sequence;
}

// A gap longer than copies cross is an outage or a pause, not a burst: it is not counted.
void CJitterBuffer::NoteHole(uint64_t slots) {
    if (slots > kMaxCopyLagFrames) return;
    if (m_LongHoles.size() == kHoleHistory) m_LongHoles.pop_front();
    m_LongHoles.push_back(slots > kMaxUnawaitedHole);
}

bool CJitterBuffer::BurstsSeen() const {
    const auto longHoles =
        static_cast<size_t>(std::count(m_LongHoles.begin(), m_LongHoles.end(), true));
    return longHoles > 0 && longHoles * kBurstShareInverse >= m_LongHoles.size();
}

void CJitterBuffer::NoteArrival(uint64_t sequence, Clock::time_point arrival) {
    const int64_t at =
        std::chrono::duration_cast<std::chrono::microseconds>(arrival - m_Base).count();
    const int64_t slots = SignedDistance(m_nAnchor, sequence);
    m_SendOffsets.Add(at - slots * kSlotUs);
    // After the tick began, a packet is measured against the block after it.
    m_Margins.Add(slots * kBlock - m_nOutput - (m_bTickBegun ? kBlock : 0));
    m_nPercentileUs = m_SendOffsets.Percentile(m_Settings.delayPercentile);
    m_nFastestUs = m_SendOffsets.Min();
    // The packets at the target's percentile of lateness are those of the lowest margins.
    m_nLowMargin = m_Margins.Percentile(100 - m_Settings.delayPercentile);
    m_nHighMargin = m_Margins.Max();
}

// Drops the oldest packets when more than kMaxBuffered would wait (a burst after an outage).
void CJitterBuffer::KeepBound() {
    const uint64_t decodedSlots = (m_Decoded.size() + kBlock - 1) / kBlock;
    const uint64_t limit = kMaxBufferedSlots - std::min(kMaxBufferedSlots, decodedSlots);
    if (m_nNewestEnd - m_nNext <= limit) return;
    const uint64_t next = m_nNewestEnd - limit;
    for (auto it = m_Packets.begin(); it != m_Packets.end() && it->first < next;) {
        ++m_Stats.dropped;
        it = m_Packets.erase(it);
    }
    m_nMapping += static_cast<int64_t>(next - m_nNext) * kBlock;
    m_nNext = next;
}

// ---- playout -------------------------------------------------------------------------------

bool CJitterBuffer::AwaitsDueFrame() const {
    if (!m_bStarted || m_bInsertPending || m_bDueOverdue) return false;
    if (m_Decoded.size() >= static_cast<size_t>(kBlock)) return false;
    if (!m_Packets.empty() && m_Packets.begin()->first <= m_nNext) return false;
    return WaitsForMissingFrame();
}

void CJitterBuffer::ReadBlock(int16_t* out) {
    m_bTickBegun = false;
    TrackExcess();
    for (int i = 0; i < kMaxPullsPerBlock && m_Decoded.size() < static_cast<size_t>(kBlock); ++i) {
        if (!Pull()) break;
    }
    const auto n = static_cast<long>(std::min(m_Decoded.size(), static_cast<size_t>(kBlock)));
    std::copy_n(m_Decoded.begin(), n, out);
    std::fill(out + n, out + kBlock, int16_t{0});
    m_Decoded.erase(m_Decoded.begin(), m_Decoded.begin() + n);
    m_nOutput += kBlock;
}

// Decodes the next piece of the spurt into m_Decoded; false when there is nothing to play.
bool CJitterBuffer::Pull() {
    if (!m_bStarted) return false;
    DropOverlapped();
    // Whatever is decoded now is no longer waited for.
    m_bDueOverdue = false;
    if (m_bInsertPending) {
        m_bInsertPending = false;
        if (!m_bEnded) {
            Conceal(m_Stats.inserted, true);
            return true;
        }
    }
    if (DueIsThere()) {
        PlayDue();
        return true;
    }
    return PlayMissing();
}

// A packet that starts inside a frame already played (a sender that changed its frame length)
// has nothing left to play.
void CJitterBuffer::DropOverlapped() {
    while (!m_Packets.empty() && m_Packets.begin()->first < m_nNext) {
        ++m_Stats.late;
        m_Packets.erase(m_Packets.begin());
    }
}

bool CJitterBuffer::DueIsThere() const {
    return !m_Packets.empty() && m_Packets.begin()->first == m_nNext;
}

void CJitterBuffer::PlayDue() {
    const auto due = m_Packets.begin();
    const int samples = Decode(due->second, due->second.samples, false);
    const uint64_t slots = SlotsOf(due->second.samples);
    m_Packets.erase(due);
    m_nNext += slots;
    m_nMapping += static_cast<int64_t>(slots) * kBlock - samples;
    m_nLastSamples = samples;
    const bool quiet = IsQuiet(samples);
    if (ShouldDrop(quiet, samples)) {
        // Decoded all the same, so that the decoder's state runs on with the stream.
        ++m_Stats.dropped;
        m_nMapping += samples;
        m_nLastDrop = m_nOutput;
        return;
    }
    Append(samples);
    ++m_Stats.played;
    m_bInsertPending = quiet && Excess() < 0;
}

// With the due frame missing: whether to wait for it rather than give it up. Nothing has come:
// the next packet is late (or lost), and waiting for it keeps what a delay spike brings. A later
// packet is there: below the target the missing one may still come (reordered), otherwise it is
// lost. After the terminator nothing more comes.
bool CJitterBuffer::WaitsForMissingFrame() const {
    return !m_bEnded && (m_Packets.empty() || Excess() < 0 || AwaitsCopy());
}

bool CJitterBuffer::CopiesCome() const {
    return m_bCopiesSeen && m_nOutput - m_nLastCopy < SamplesOf(kCopyMemory);
}

// The due frame starts a hole longer than kMaxUnawaitedHole frames while bursts are seen, and its
// second copy is still to come: no packet more than a frame beyond the one it travels with has
// come yet. A shorter hole costs at most one concealed frame, the next packet's FEC rebuilding
// the other, which sounds better than the delay a wait for the copy adds (on a Wi-Fi path with
// random loss, such waits held one click in thirty past its deadline).
bool CJitterBuffer::AwaitsCopy() const {
    if (!CopiesCome() || m_Packets.empty() || !BurstsSeen()) return false;
    const uint64_t hole = m_Packets.begin()->first - m_nNext;
    return hole > kMaxUnawaitedHole && m_nNewestEnd <= m_nNext + m_nCopyLag + 1;
}

bool CJitterBuffer::PlayMissing() {
    if (WaitsForMissingFrame()) {
        if (!m_Packets.empty() && Excess() >= 0) ++m_Stats.awaitedCopies;
        Conceal(m_Stats.concealed, true);
        m_bDueOverdue = true;
        return true;
    }
    if (m_Packets.empty()) return false;  // the spurt has ended
    NoteLoss();
    const uint64_t hole = m_Packets.begin()->first - m_nNext;
    if (SkipLost(hole)) return true;
    RebuildOrConceal(hole);
    return true;
}

// Above the target, lost frames before the one the next packet's FEC copy rebuilds are skipped
// rather than concealed: shortening the delay there costs no audio. True when something was
// skipped (the next pull plays on).
bool CJitterBuffer::SkipLost(uint64_t hole) {
    const uint64_t rebuilt = SlotsOf(m_Packets.begin()->second.samples);
    if (hole <= rebuilt) return false;
    const int64_t excess = Excess();
    const uint64_t skip = std::min<uint64_t>(hole - rebuilt, excess > 0 ? excess / kBlock : 0);
    if (skip == 0) return false;
    m_nNext += skip;
    m_nMapping += static_cast<int64_t>(skip) * kBlock;
    return true;
}

// The frame just before the next packet comes from that packet's FEC copy (of that packet's
// length); a longer gap is concealed block by block until only that frame is missing.
void CJitterBuffer::RebuildOrConceal(uint64_t hole) {
    const SPacket& next = m_Packets.begin()->second;
    const int64_t gap = static_cast<int64_t>(hole) * kBlock;
    if (hole > 1 && gap > next.samples) {
        Conceal(m_Stats.concealed, false);
        return;
    }
    const int samples = Decode(next, static_cast<int>(gap), true);
    Append(samples);
    m_nMapping += gap - samples;
    ++(HasSilkLayer(next.data) ? m_Stats.recovered : m_Stats.concealed);
    m_nNext += hole;
}

// One block made up by the decoder: in place (the due frame still waits, the delay grows by a
// block) or for the due frame, which is then given up.
void CJitterBuffer::Conceal(uint64_t& counter, bool inPlace) {
    opus_int32 n = opus_decode(m_pDecoder, nullptr, 0, m_Pcm.data(), static_cast<int>(kBlock), 0);
    if (n <= 0) {
        std::fill_n(m_Pcm.begin(), kBlock, int16_t{0});
        n = static_cast<opus_int32>(kBlock);
    }
    Append(n);
    ++counter;
    if (inPlace) {
        m_nMapping -= n;
    } else {
        m_nNext += 1;
        m_nMapping += kBlock - n;
    }
}

bool CJitterBuffer::ShouldDrop(bool quiet, int samples) const {
    if (!DueIsThere() || m_nExcessSince < 0) return false;
    if (Excess() < samples) return false;
    const int64_t sinceDrop = m_nOutput - m_nLastDrop;
    if (sinceDrop < kDropGap) return false;
    return quiet || (m_nOutput - m_nExcessSince >= kLoudDropAfter && sinceDrop >= kLoudDropGap);
}

// Notes since when the delay stays above the target, once per block.
void CJitterBuffer::TrackExcess() {
    if (!m_bStarted || Excess() < kBlock) {
        m_nExcessSince = -1;
    } else if (m_nExcessSince < 0) {
        m_nExcessSince = m_nOutput;
    }
}

// Decodes into m_Pcm; a packet that fails to decode is heard as a gap of its length.
int CJitterBuffer::Decode(const SPacket& packet, int samples, bool fec) {
    const int n =
        opus_decode(m_pDecoder, packet.data.data(), static_cast<opus_int32>(packet.data.size()),
                    m_Pcm.data(), fec ? samples : static_cast<int>(m_Pcm.size()), fec ? 1 : 0);
    if (n > 0) return n;
    std::fill_n(m_Pcm.begin(), samples, int16_t{0});
    return samples;
}

void CJitterBuffer::Append(int count) {
    m_Decoded.insert(m_Decoded.end(), m_Pcm.begin(), m_Pcm.begin() + count);
}

bool CJitterBuffer::IsQuiet(int count) const {
    double energy = 0;
    for (int i = 0; i < count; ++i) energy += static_cast<double>(m_Pcm[i]) * m_Pcm[i];
    return energy < kQuietRms * kQuietRms * count;
}

void CJitterBuffer::NoteLoss() {
    m_bLossSeen = true;
    m_nLastLoss = m_nOutput;
}

// ---- delays --------------------------------------------------------------------------------

// How far (samples) the playout runs behind the target: the margin that the packets at the
// target's percentile would have, or with the FEC room as a floor the fastest packet's margin
// beyond one frame, whichever is smaller. Negative: too many come late.
int64_t CJitterBuffer::Excess() const {
    const int64_t behindPercentile = m_nLowMargin - m_nMapping + SpreadBeyondCap() - AddedRoom();
    if (m_Settings.fecRoom != EFecRoom::Floor) return behindPercentile;
    return std::min(behindPercentile, m_nHighMargin - m_nMapping - FecAllowance());
}

// The playout delay wanted beyond the fastest packet's (samples).
int64_t CJitterBuffer::TargetBeyondFastest() const {
    const int64_t percentile =
        SamplesOfMicros(m_nPercentileUs - m_nFastestUs) - SpreadBeyondCap() + AddedRoom();
    if (m_Settings.fecRoom != EFecRoom::Floor) return percentile;
    return std::max(percentile, FecAllowance());
}

// One frame while losses were seen within kLossMemory, unless the FEC room is off.
int64_t CJitterBuffer::FecAllowance() const {
    const bool lossRecent = m_bLossSeen && m_nOutput - m_nLastLoss < SamplesOf(kLossMemory);
    return m_Settings.fecRoom != EFecRoom::None && lossRecent ? m_nLastSamples : 0;
}

int64_t CJitterBuffer::AddedRoom() const {
    return m_Settings.fecRoom == EFecRoom::Added ? FecAllowance() : 0;
}

// The part of the jitter beyond kMaxTargetDelay, which the buffer does not wait for.
int64_t CJitterBuffer::SpreadBeyondCap() const {
    const int64_t spread = m_nPercentileUs - m_nFastestUs;
    const int64_t cap = std::chrono::microseconds(kMaxTargetDelay).count();
    return SamplesOfMicros(std::max<int64_t>(0, spread - cap));
}

CJitterBuffer::SStats CJitterBuffer::Stats() const {
    SStats stats = m_Stats;
    if (!m_bStarted) return stats;
    const int64_t target = TargetBeyondFastest();
    stats.targetDelayMs = static_cast<int>(MicrosOfSamples(target) / 1000);
    stats.currentDelayMs = static_cast<int>(MicrosOfSamples(target + Excess()) / 1000);
    const uint64_t waiting = m_Packets.empty() ? 0 : m_nNewestEnd - m_nNext;
    stats.bufferedMs =
        static_cast<int>(waiting * 10 + m_Decoded.size() * 1000 / AudioFormat::kSampleRate);
    return stats;
}

}  // namespace voicesdk
