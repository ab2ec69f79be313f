/*
 * Makes 16-bit test sounds, moves them to and from wave files, measures them and encodes them into
 * packets. Signals are plain sample vectors, so the output of one function can feed the next. The
 * tone measurements, PlayedOut and SpeechLike count time at kRate, so a signal made at another
 * rate gives wrong frequencies or durations there. Levels are in sample units, not decibels.
 */
#include "AudioTestSignals.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

#include "voicesdk/audio/CCaptureEncoder.h"

using namespace voicesdk;

namespace AudioTest {

std::vector<int16_t> Sine(double hz, double seconds, double amplitude, int rate) {
    // The length is cut to whole samples: 0.5 s at 48000 gives 24000. The amplitude has to stay
    // within 32767 to fit the sample type.
    std::vector<int16_t> out(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
    return out;
}

std::vector<int16_t> Silence(double seconds, int rate) {
    return std::vector<int16_t>(static_cast<size_t>(seconds * rate), 0);
}

std::vector<int16_t> SpeechLike(double seconds, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 30);
    std::vector<int16_t> out(static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // Position within the 0.4 s syllable cycle: t = 0.9 gives 0.1, inside the voiced part,
        // while t = 0.7 gives 0.3, where only noise is left.
        const double phase = std::fmod(t, 0.4);
        double voiced = 0;
        if (phase < 0.25) {
            const double f0 = 140 + 30 * std::sin(2 * std::numbers::pi * 3 * t);
            for (int h = 1; h <= 12; ++h) voiced += std::sin(2 * std::numbers::pi * f0 * h * t) / h;
            // A half-sine envelope, zero at both ends of the syllable and 6000 at phase 0.125,
            // avoids clicks. The harmonic sum stays below 1.86, so the voice peaks under 11200 and
            // leaves room for the noise.
            voiced *= 6000 * std::sin(std::numbers::pi * phase / 0.25);
        }
        out[i] = static_cast<int16_t>(noise(rng) + voiced);
    }
    return out;
}

std::vector<int16_t> Concat(std::vector<std::vector<int16_t>> parts) {
    std::vector<int16_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

void WriteWave(const std::string& path, const std::vector<int16_t>& samples, int rate,
               int channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error("cannot write " + path);
    // Counts single samples over all channels, not frames, so the size must be a multiple of the
    // channel count.
    sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
}

std::vector<int16_t> ReadWave(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    // An unreadable file gives an empty result rather than an exception, unlike WriteWave.
    if (!f) return {};
    std::vector<int16_t> out(static_cast<size_t>(info.frames * info.channels));
    // Shrinks to what was really read, in case the file holds less than its header announces.
    out.resize(
        static_cast<size_t>(sf_read_short(f, out.data(), static_cast<sf_count_t>(out.size()))));
    sf_close(f);
    return out;
}

double ToneAmplitude(const std::vector<int16_t>& samples, double hz) {
    if (samples.empty()) return 0;
    const double w = 2 * std::numbers::pi * hz / kRate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int16_t x : samples) {
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A sine of amplitude A over N samples gives a magnitude of about A * N / 2, hence the factor
    // 2 / N: 48 samples of 1000 Hz at 10000 give 240000, and so 10000 again. Rounding can push the
    // power just below zero, which would make the root NaN.
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

double SteadyToneAmplitude(const std::vector<int16_t>& samples, double hz) {
    constexpr size_t kWindow = kRate / 50;
    std::vector<double> levels;
    // Windows of 960 samples; a shorter rest is ignored, and a signal with no full window measures
    // 0.
    for (size_t pos = 0; pos + kWindow <= samples.size(); pos += kWindow) {
        levels.push_back(ToneAmplitude({samples.begin() + static_cast<long>(pos),
                                        samples.begin() + static_cast<long>(pos + kWindow)},
                                       hz));
    }
    if (levels.empty()) return 0;
    // Only the middle element needs its sorted place. With an even count it is the upper of the
    // two: the third smallest of four.
    std::nth_element(levels.begin(), levels.begin() + static_cast<long>(levels.size() / 2),
                     levels.end());
    return levels[levels.size() / 2];
}

double Rms(const std::vector<int16_t>& samples) {
    if (samples.empty()) return 0;
    double e = 0;
    for (int16_t x : samples) e += static_cast<double>(x) * x;
    return std::sqrt(e / static_cast<double>(samples.size()));
}

std::vector<int16_t> TrimQuiet(const std::vector<int16_t>& samples, int threshold) {
    // Quiet samples between loud ones stay: {0, 500, 0, 300, 0} becomes {500, 0, 300} at threshold
    // 200. An all-quiet signal ends with first == last and gives an empty result.
    size_t first = 0, last = samples.size();
    while (first < last && std::abs(samples[first]) <= threshold) ++first;
    while (last > first && std::abs(samples[last - 1]) <= threshold) --last;
    return {samples.begin() + static_cast<long>(first), samples.begin() + static_cast<long>(last)};
}

bool PlayedOut(const std::vector<int16_t>& samples, int quietMs, int threshold) {
    size_t last = samples.size();  // after the last loud sample
    while (last > 0 && std::abs(samples[last - 1]) <= threshold) --last;
    // With quietMs = 100 at least 4800 samples must follow the last loud one. A signal that was
    // never loud leaves last at 0 and is not played out.
    return last > 0 && samples.size() - last >= static_cast<size_t>(kRate / 1000 * quietMs);
}

std::vector<Packet> Encode(const std::vector<int16_t>& signal, int frameMs) {
    CCaptureEncoder encoder(frameMs);
    std::vector<Packet> packets;
    std::vector<int16_t> frame(encoder.FrameSamples());
    // Only whole frames are encoded: with 960 samples a frame, a signal of 2000 loses its last 80.
    for (size_t pos = 0; pos + frame.size() <= signal.size(); pos += frame.size()) {
        std::copy_n(signal.begin() + static_cast<long>(pos), frame.size(), frame.begin());
        encoder.Process(frame.data(), [&](const uint8_t* d, size_t n, bool term) {
            packets.push_back({{d, d + n}, term});
        });
    }
    // The signal ends here whatever the encoder reported, so the last packet is marked as the end
    // of the talk.
    if (!packets.empty()) packets.back().terminator = true;
    return packets;
}
}  // namespace AudioTest
