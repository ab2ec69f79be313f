// Audio engine figures for choosing the Opus frame length: CPU time of the capture path
// (preprocessor + encoder) and of decoding per second of speech, packets and bytes per second,
// and the latency the frame length adds. Prints figures only.
#include <opus/opus.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <vector>

#include "AudioTestSignals.h"
#include "voicesdk/audio/AudioFormat.h"
#include "voicesdk/audio/CCaptureEncoder.h"

using namespace voicesdk;

namespace {
constexpr double kSeconds = 30.0;
// Per-packet cost in the TCP tunnel: TLS record (~29), tunnel prefix (6), voice header (~5).
constexpr double kTunnelOverheadBytes = 40.0;

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

struct Figures {
    double encodeUsPerSecond = 0;
    double decodeUsPerSecond = 0;
    double packetsPerSecond = 0;
    double payloadKbps = 0;
    double tunnelKbps = 0;
    int decodeErrors = 0;
};

Figures Measure(const std::vector<int16_t>& signal, int frameMs, bool preprocess) {
    CCaptureEncoder encoder(frameMs);
    encoder.SetVad(preprocess);
    encoder.SetAgc(preprocess);
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int16_t> frame(encoder.FrameSamples());
    const double start = ThreadCpuSeconds();
    for (size_t pos = 0; pos + frame.size() <= signal.size(); pos += frame.size()) {
        std::copy_n(signal.begin() + static_cast<long>(pos), frame.size(), frame.begin());
        encoder.Process(frame.data(),
                        [&](const uint8_t* d, size_t n, bool) { packets.emplace_back(d, d + n); });
    }
    const double encodeCpu = ThreadCpuSeconds() - start;

    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(AudioFormat::kSampleRate, 1, &error);
    std::vector<int16_t> pcm(AudioFormat::kMaxPacketSamples);
    size_t bytes = 0;
    Figures f;
    const double decodeStart = ThreadCpuSeconds();
    for (const auto& p : packets) {
        if (opus_decode(decoder, p.data(), static_cast<opus_int32>(p.size()), pcm.data(),
                        static_cast<int>(pcm.size()), 0) < 0) {
            ++f.decodeErrors;
        }
        bytes += p.size();
    }
    const double decodeCpu = ThreadCpuSeconds() - decodeStart;
    opus_decoder_destroy(decoder);

    f.encodeUsPerSecond = encodeCpu * 1e6 / kSeconds;
    f.decodeUsPerSecond = decodeCpu * 1e6 / kSeconds;
    f.packetsPerSecond = static_cast<double>(packets.size()) / kSeconds;
    f.payloadKbps = static_cast<double>(bytes) * 8 / kSeconds / 1000;
    f.tunnelKbps = f.payloadKbps + f.packetsPerSecond * kTunnelOverheadBytes * 8 / 1000;
    return f;
}

struct EncoderSetting {
    int application;
    int signal;
    int complexity;
    int bitrate;
};

// Power spectrum of 1024 samples (Hann window), by a plain radix-2 FFT.
std::vector<double> PowerSpectrum(const int16_t* samples) {
    constexpr size_t kN = 1024;
    std::vector<std::complex<double>> x(kN);
    for (size_t i = 0; i < kN; ++i)
        x[i] =
            samples[i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / kN));
    for (size_t i = 1, j = 0; i < kN; ++i) {
        size_t bit = kN >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= kN; len <<= 1) {
        const std::complex<double> step =
            std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(len));
        for (size_t i = 0; i < kN; i += len) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < len / 2; ++k, w *= step) {
                const std::complex<double> u = x[i + k], v = x[i + k + len / 2] * w;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
            }
        }
    }
    std::vector<double> power(kN / 2);
    for (size_t i = 0; i < power.size(); ++i) power[i] = std::norm(x[i]) + 1e-3;
    return power;
}

// Log-spectral distance in dB (lower is better) between the input and the decoded signal,
// aligned by the encoder's look-ahead, over 50 Hz .. 8 kHz of the frames that carry voice.
// Unlike a waveform SNR it does not punish the phase changes a perceptual codec may make.
double SpectralDistanceDb(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded,
                          int lookahead) {
    constexpr size_t kN = 1024;
    const size_t low = 50 * kN / AudioFormat::kSampleRate + 1,
                 high = 8000 * kN / AudioFormat::kSampleRate;
    double total = 0;
    int frames = 0;
    for (size_t pos = 0;
         pos + kN + static_cast<size_t>(lookahead) <= decoded.size() && pos + kN <= input.size();
         pos += kN) {
        const std::vector<double> a = PowerSpectrum(input.data() + pos);
        const std::vector<double> b = PowerSpectrum(decoded.data() + pos + lookahead);
        double energy = 0, sum = 0;
        for (size_t k = low; k < high; ++k) {
            energy += a[k];
            const double d = 10 * std::log10(a[k] / b[k]);
            sum += d * d;
        }
        if (energy < 1e9) continue;  // a pause
        total += std::sqrt(sum / static_cast<double>(high - low));
        ++frames;
    }
    return frames ? total / frames : 0;
}

// Raw Opus with 10 ms frames: encoder CPU per second of speech and the SNR after decoding.
void MeasureSetting(const std::vector<int16_t>& speech, const EncoderSetting& setting) {
    int error = 0;
    OpusEncoder* enc =
        opus_encoder_create(AudioFormat::kSampleRate, 1, setting.application, &error);
    OpusDecoder* dec = opus_decoder_create(AudioFormat::kSampleRate, 1, &error);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(setting.bitrate));
    opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(setting.complexity));
    opus_encoder_ctl(enc, OPUS_SET_SIGNAL(setting.signal));
    opus_int32 lookahead = 0;
    opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&lookahead));
    const size_t frame = AudioFormat::kSamplesPer10Ms;
    std::vector<uint8_t> packet(1275);
    std::vector<int16_t> pcm(AudioFormat::kMaxPacketSamples), decoded;
    double encodeCpu = 0;
    for (size_t pos = 0; pos + frame <= speech.size(); pos += frame) {
        const double start = ThreadCpuSeconds();
        const int n = opus_encode(enc, speech.data() + pos, static_cast<int>(frame), packet.data(),
                                  static_cast<opus_int32>(packet.size()));
        encodeCpu += ThreadCpuSeconds() - start;
        const int got =
            n > 0 ? opus_decode(dec, packet.data(), n, pcm.data(), static_cast<int>(pcm.size()), 0)
                  : 0;
        decoded.insert(decoded.end(), pcm.begin(), pcm.begin() + std::max(got, 0));
    }
    opus_encoder_destroy(enc);
    opus_decoder_destroy(dec);
    printf("%-11s %-6s %10d %8d %14.0f %9.1f\n",
           setting.application == OPUS_APPLICATION_VOIP ? "voip" : "lowdelay",
           setting.signal == OPUS_SIGNAL_VOICE ? "voice" : "auto", setting.complexity,
           setting.bitrate, encodeCpu * 1e6 / kSeconds,
           SpectralDistanceDb(speech, decoded, lookahead));
}

void PrintEncoderSettings(const std::vector<int16_t>& speech) {
    printf(
        "\nOpus encoder settings, 10 ms frames (CPU: encoder only, this thread; quality: "
        "log-spectral distance to the input, lower is better)\n");
    printf("%-11s %-6s %10s %8s %14s %9s\n", "application", "signal", "complexity", "bit/s",
           "encode us/s", "LSD dB");
    for (int application : {OPUS_APPLICATION_VOIP, OPUS_APPLICATION_RESTRICTED_LOWDELAY})
        for (int signal : {OPUS_AUTO, OPUS_SIGNAL_VOICE})
            for (int bitrate : {24000, 40000})
                for (int complexity : {0, 2, 5, 10})
                    MeasureSetting(speech, {application, signal, complexity, bitrate});
}

int LookaheadSamples() {
    int error = 0;
    OpusEncoder* enc = opus_encoder_create(AudioFormat::kSampleRate, 1,
                                           OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
    opus_int32 lookahead = 0;
    opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&lookahead));
    opus_encoder_destroy(enc);
    return lookahead;
}
}  // namespace

int main() {
    const auto signal = AudioTest::SpeechLike(kSeconds, 3);
    const double lookaheadMs = LookaheadSamples() * 1000.0 / AudioFormat::kSampleRate;
    printf(
        "Opus low delay 48 kHz mono, %d bit/s, %.0f s of speech-like signal (CPU: this thread)\n",
        CCaptureEncoder::kBitrate, kSeconds);
    printf("%-6s %-11s %14s %14s %10s %12s %12s %14s\n", "frame", "preprocess", "encode us/s",
           "decode us/s", "packets/s", "payload kb/s", "tunnel kb/s", "added latency");
    for (int frameMs : {10, 20}) {
        for (bool preprocess : {false, true}) {
            // The first run warms caches and the CPU clock; the second is reported.
            Measure(signal, frameMs, preprocess);
            const Figures f = Measure(signal, frameMs, preprocess);
            printf("%-6d %-11s %14.0f %14.0f %10.1f %12.1f %12.1f %11.1f ms\n", frameMs,
                   preprocess ? "vad+agc" : "off", f.encodeUsPerSecond, f.decodeUsPerSecond,
                   f.packetsPerSecond, f.payloadKbps, f.tunnelKbps, frameMs + lookaheadMs);
            if (f.decodeErrors > 0) printf("  %d packets failed to decode\n", f.decodeErrors);
        }
    }
    printf("added latency = frame length (buffered before encoding) + encoder lookahead\n");
    PrintEncoderSettings(signal);
    return 0;
}
