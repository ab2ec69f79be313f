#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The benchmarks' test signal: a short click every 300 ms, or every period given
// (48 kHz mono wave),
// and the mouth-to-ear reckoning from the voice library's block time files
// ("<first sample index> <CLOCK_MONOTONIC us>" per block). Times are in
// microseconds of CLOCK_MONOTONIC.
class ClickTrain {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kPeriodMs = 300;

    // A period longer than the latencies to be measured keeps each heard click matched to its own.
    explicit ClickTrain(int clicks, int periodMs = kPeriodMs);
    bool WriteWave(const std::string& path) const;

    // When each click the talker captured left the mouth: its onset sample in
    // the looped file, placed in time by the capture block that carried it.
    std::vector<double> MouthTimes(const std::string& captureTimesPath) const;
    // When each click onset found in a recording reached the ear, by the
    // playback block that played it (times from recordingPath + ".times").
    static std::vector<double> EarTimes(const std::string& recordingPath);
    // Milliseconds from each heard click back to the captured click before it, when that is
    // less than the train's period.
    static std::vector<double> Latencies(const std::vector<double>& mouth,
                                         const std::vector<double>& ear, int periodMs = kPeriodMs);
    // Microseconds from the first sample to each click onset found in `samples`.
    static std::vector<double> OnsetTimesUs(const std::vector<int16_t>& samples);
    // p in [0, 1], nearest rank; 0 for no values.
    static double Percentile(std::vector<double> values, double p);

private:
    struct SBlock {
        uint64_t first;
        double us;
    };
    std::vector<int16_t> Samples() const;
    static std::vector<size_t> Onsets(const std::vector<int16_t>& samples);
    static std::vector<SBlock> ReadBlocks(const std::string& path);

    int m_nClicks;
    size_t m_nPeriodSamples;
};
