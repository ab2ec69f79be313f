/*
 * Makes the click signal, finds the clicks again in recorded samples and works out how long each
 * took from mouth to ear. MouthTimes and EarTimes run the same onset detector, then turn sample
 * positions into clock times with the block time files; Latencies pairs the two lists. MouthTimes
 * generates the signal anew instead of reading the wave, so it needs an object with the click
 * count and period that WriteWave had.
 */
#include "ClickTrain.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>

namespace {
constexpr size_t kPeriod = ClickTrain::kSampleRate * ClickTrain::kPeriodMs / 1000;
constexpr size_t kLead = ClickTrain::kSampleRate / 5;  // silence before the first click
// 4 ms, or 192 samples, which hold eight cycles of the 2000 Hz tone.
constexpr size_t kClickLength = ClickTrain::kSampleRate * 4 / 1000;
constexpr double kClickHz = 2000.0;
constexpr double kClickPeak = 10000.0;
// Onset detection: anything above kWake starts a click; its onset is the first
// sample within the next 10 ms that reaches a quarter of that stretch's peak.
constexpr int kWake = 300;
constexpr size_t kSearch = ClickTrain::kSampleRate / 100;
// 7200 samples (150 ms), taken from the default period whatever period an object has. Onsets
// closer together than this are not told apart.
constexpr size_t kRefractory = kPeriod / 2;
// 480 samples, the length assumed for the last playback block, which has no successor to show
// where it ends.
constexpr double kBlockSamplesGuess = ClickTrain::kSampleRate / 100;

double SampleUs(double samples) { return samples * 1e6 / ClickTrain::kSampleRate; }
}  // namespace

ClickTrain::ClickTrain(int clicks, int periodMs)
    : m_nClicks(clicks),
      m_nPeriodSamples(static_cast<size_t>(kSampleRate) * static_cast<size_t>(periodMs) / 1000) {}

// The period must be at least the 4 ms of a click, or the last click would run past the end of the
// vector.
std::vector<int16_t> ClickTrain::Samples() const {
    std::vector<int16_t> samples(kLead + m_nPeriodSamples * static_cast<size_t>(m_nClicks), 0);
    for (int click = 0; click < m_nClicks; ++click) {
        const size_t start = kLead + m_nPeriodSamples * static_cast<size_t>(click);
        // The squared sine window starts at zero and falls back towards it, so the click begins
        // and ends without a jump.
        for (size_t i = 0; i < kClickLength; ++i) {
            const double window =
                std::sin(std::numbers::pi * static_cast<double>(i) / kClickLength);
            const double tone =
                std::sin(2 * std::numbers::pi * kClickHz * static_cast<double>(i) / kSampleRate);
            samples[start + i] =
                static_cast<int16_t>(std::lround(kClickPeak * window * window * tone));
        }
    }
    return samples;
}

bool ClickTrain::WriteWave(const std::string& path) const {
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return false;
    const std::vector<int16_t> samples = Samples();
    const bool written =
        sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size())) ==
        static_cast<sf_count_t>(samples.size());
    // The close comes first in the condition, so it happens after a short write too.
    return sf_close(file) == 0 && written;
}

std::vector<size_t> ClickTrain::Onsets(const std::vector<int16_t>& samples) {
    std::vector<size_t> onsets;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) < kWake) continue;
        const size_t end = std::min(samples.size(), i + kSearch);
        int peak = 0;
        for (size_t j = i; j < end; ++j)
            peak = std::max(peak, std::abs(static_cast<int>(samples[j])));
        // With a peak of 8000 the onset is the first sample of at least 2000. Measuring against
        // the peak makes the position independent of the volume, and the loop stops at the peak
        // sample at the latest.
        size_t onset = i;
        while (onset < end && std::abs(static_cast<int>(samples[onset])) * 4 < peak) ++onset;
        onsets.push_back(onset);
        i = onset + kRefractory;
    }
    return onsets;
}

std::vector<double> ClickTrain::OnsetTimesUs(const std::vector<int16_t>& samples) {
    std::vector<double> times;
    for (size_t onset : Onsets(samples)) times.push_back(SampleUs(static_cast<double>(onset)));
    return times;
}

// A missing file gives an empty list, and reading ends at the first entry that does not parse. The
// result is strictly ascending in `first`, which the binary searches of the callers need.
std::vector<ClickTrain::SBlock> ClickTrain::ReadBlocks(const std::string& path) {
    std::vector<SBlock> blocks;
    std::ifstream file(path);
    SBlock block{};
    while (file >> block.first >> block.us) {
        // A device opened again starts counting afresh: keep only its last run.
        if (!blocks.empty() && block.first <= blocks.back().first) blocks.clear();
        blocks.push_back(block);
    }
    return blocks;
}

std::vector<double> ClickTrain::MouthTimes(const std::string& captureTimesPath) const {
    const std::vector<SBlock> blocks = ReadBlocks(captureTimesPath);
    const std::vector<int16_t> file = Samples();
    const std::vector<size_t> onsets = Onsets(file);
    std::vector<double> times;
    if (blocks.size() < 2) return times;
    const uint64_t end = blocks.back().first;  // the last block's length is unknown
    // The microphone repeats the file while the sample count runs on. Ten clicks at 300 ms make
    // 153600 samples, so an onset at 9700 comes back at 163300.
    for (uint64_t loop = 0; loop * file.size() < end; ++loop) {
        for (size_t onset : onsets) {
            const uint64_t sample = loop * file.size() + onset;
            if (sample < blocks.front().first || sample >= end) continue;
            // The range check above ensures a block on either side. If a block covers samples 480
            // to 959 and was stamped at 20000 us, sample 720 has 240 samples, or 5000 us, still to
            // come and is placed at 15000 us.
            auto next = std::upper_bound(blocks.begin(), blocks.end(), sample,
                                         [](uint64_t s, const SBlock& b) { return s < b.first; });
            // A capture block is handed over once its last sample is in.
            times.push_back(std::prev(next)->us -
                            SampleUs(static_cast<double>(next->first - sample)));
        }
    }
    return times;
}

std::vector<double> ClickTrain::EarTimes(const std::string& recordingPath) {
    std::vector<double> times;
    SF_INFO info{};
    SNDFILE* file = sf_open(recordingPath.c_str(), SFM_READ, &info);
    if (!file) return times;
    std::vector<int16_t> samples;
    // A recording that is not mono leaves `samples` empty and so gives no times. The second resize
    // cuts the buffer to what was really read.
    if (info.channels == 1 && info.frames > 0) {
        samples.resize(static_cast<size_t>(info.frames));
        samples.resize(static_cast<size_t>(sf_read_short(file, samples.data(), info.frames)));
    }
    sf_close(file);
    const std::vector<SBlock> blocks = ReadBlocks(recordingPath + ".times");
    if (blocks.empty()) return times;
    for (size_t onset : Onsets(samples)) {
        auto next = std::upper_bound(blocks.begin(), blocks.end(), onset,
                                     [](uint64_t s, const SBlock& b) { return s < b.first; });
        // Such an onset lies before the first block kept, as after a reopened device, and has no
        // time.
        if (next == blocks.begin()) continue;
        const SBlock& block = *std::prev(next);
        // Past the assumed length nothing shows that the last block held this sample, so the onset
        // is dropped.
        if (next == blocks.end() && onset - block.first >= kBlockSamplesGuess) continue;
        // A playback block starts sounding when the device takes it.
        times.push_back(block.us + SampleUs(static_cast<double>(onset - block.first)));
    }
    return times;
}

// Both lists must be ascending: the search relies on it for `mouth`, and comparing with just the
// last click used relies on it for `ear`.
std::vector<double> ClickTrain::Latencies(const std::vector<double>& mouth,
                                          const std::vector<double>& ear, int periodMs) {
    std::vector<double> latencies;
    const double periodUs = periodMs * 1000.0;
    size_t used = mouth.size();  // the click matched last: one heard onset per click
    for (double heard : ear) {
        auto after = std::upper_bound(mouth.begin(), mouth.end(), heard);
        if (after == mouth.begin()) continue;
        const size_t click = static_cast<size_t>(std::prev(after) - mouth.begin());
        const double us = heard - mouth[click];
        // With clicks at 0 and 300000 us, an onset at 80000 gives 80 ms, one at 95000 is dropped
        // as an echo of the same click, and one at 650000 is dropped for being 350000 us late.
        if (us >= periodUs || click == used) continue;
        used = click;
        latencies.push_back(us / 1000.0);
    }
    return latencies;
}

double ClickTrain::Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // For ten values and p = 0.95 the rank is 9.5 rounded up to 10, which is index 9. p = 0 gives
    // rank 0 and takes the smallest value.
    const double rank = std::ceil(p * static_cast<double>(values.size()));
    const size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
    return values[std::min(index, values.size() - 1)];
}
