#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The auctioneer's test signal and its detection in what a listener recorded:
// an 880 Hz tone whose loudness swings three times a second, as 48 kHz mono
// 16-bit wave files.
namespace tone_signal {

constexpr int kSampleRate = 48000;
constexpr double kToneHz = 880.0;
constexpr double kSwingHz = 3.0;

// Writes `seconds` of the signal (a whole number of tone and swing periods, so
// that a looped file has no seam).
bool WriteSignalWave(const std::string& path, int seconds);

// The samples of a 16-bit PCM wave file (first channel); empty when unreadable.
std::vector<int16_t> ReadWaveSamples(const std::string& path);

// How much of a stretch of samples is the tone: the normalised correlation with
// an 880 Hz sine at its best phase, 0 (none, or silence) to 1 (a pure tone).
double ToneCorrelation(const std::vector<int16_t>& samples, size_t begin, size_t count);

// Root mean square of a stretch, in sample units.
double Rms(const std::vector<int16_t>& samples, size_t begin, size_t count);

}  // namespace tone_signal
