// Signals and measurements for the audio tests and benchmarks: generated test sounds, wave file
// input and output, tone levels, and a talker that turns a signal into Opus packets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace AudioTest {
constexpr int kRate = 48000;

std::vector<int16_t> Sine(double hz, double seconds, double amplitude, int rate = kRate);
std::vector<int16_t> Silence(double seconds, int rate = kRate);
// Voiced syllables (a harmonic series with gliding pitch, 250 ms on, 150 ms off) over faint
// noise; `seed` picks the noise.
std::vector<int16_t> SpeechLike(double seconds, unsigned seed = 7);
std::vector<int16_t> Concat(std::vector<std::vector<int16_t>> parts);

// Interleaved samples when channels > 1.
void WriteWave(const std::string& path, const std::vector<int16_t>& samples, int rate = kRate,
               int channels = 1);
std::vector<int16_t> ReadWave(const std::string& path);

// Amplitude of the `hz` component of `samples` (48 kHz), found with the Goertzel filter.
double ToneAmplitude(const std::vector<int16_t>& samples, double hz);
// The median of ToneAmplitude over 20 ms windows: the steady level, deaf to short glitches.
double SteadyToneAmplitude(const std::vector<int16_t>& samples, double hz);
double Rms(const std::vector<int16_t>& samples);
// The samples from the first to the last one louder than `threshold`.
std::vector<int16_t> TrimQuiet(const std::vector<int16_t>& samples, int threshold = 200);
// Whether `samples` hold something loud and go on quiet for `quietMs` after it: an output that
// records silence while nothing plays has then played the whole sound.
bool PlayedOut(const std::vector<int16_t>& samples, int quietMs, int threshold = 200);

struct Packet {
    std::vector<uint8_t> data;
    bool terminator = false;
};
// Opus frames of `frameMs` for `signal`, as the engine's capture path sends them with an open mic.
std::vector<Packet> Encode(const std::vector<int16_t>& signal, int frameMs);
}  // namespace AudioTest
