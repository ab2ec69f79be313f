// Audio engine figures for choosing the Opus frame length: CPU time of the capture path
// (preprocessor + encoder) and of decoding per second of speech, packets and bytes per second,
// and the latency the frame length adds; Opus encoder settings against quality, also with FEC
// under random frame loss; and the jitter buffer on a simulated lossy Wi-Fi link. Prints figures
// only.
#include <opus/opus.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

#include "AudioTestSignals.h"
#include "voicesdk/audio/AudioFormat.h"
#include "voicesdk/audio/CCaptureEncoder.h"
#include "voicesdk/audio/CFrameCopies.h"
#include "voicesdk/audio/CJitterBuffer.h"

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

// Whether decoded samples [begin, begin + count) hold a frame of 10 ms marked lost.
bool TouchesLoss(const std::vector<bool>& lost, size_t begin, size_t count) {
    constexpr size_t kFrameSamples = AudioFormat::kSamplesPer10Ms;
    for (size_t f = begin / kFrameSamples; f * kFrameSamples < begin + count && f < lost.size();
         ++f) {
        if (lost[f]) return true;
    }
    return false;
}

// Log-spectral distance in dB (lower is better) between the input and the decoded signal,
// aligned by the encoder's look-ahead, over 50 Hz .. 8 kHz of the frames that carry voice (with
// `onlyLost`, only of those that hold a lost frame).
// Unlike a waveform SNR it does not punish the phase changes a perceptual codec may make.
double SpectralDistanceDb(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded,
                          int lookahead, const std::vector<bool>* onlyLost = nullptr) {
    constexpr size_t kN = 1024;
    const size_t low = 50 * kN / AudioFormat::kSampleRate + 1,
                 high = 8000 * kN / AudioFormat::kSampleRate;
    double total = 0;
    int frames = 0;
    for (size_t pos = 0;
         pos + kN + static_cast<size_t>(lookahead) <= decoded.size() && pos + kN <= input.size();
         pos += kN) {
        if (onlyLost && !TouchesLoss(*onlyLost, pos + static_cast<size_t>(lookahead), kN)) continue;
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

int LookaheadSamples() { return CCaptureEncoder(10).LookaheadSamples(); }

// ---- in-band FEC under random frame loss -----------------------------------------------------

constexpr size_t kFrame = AudioFormat::kSamplesPer10Ms;

struct FecSetting {
    int application;
    int bitrate;
    int complexity;
};

// Which frames the network loses: the same pattern for every setting at one rate.
std::vector<bool> LossPattern(size_t frames, int percent) {
    std::mt19937 rng(static_cast<unsigned>(1000 + percent));
    std::bernoulli_distribution lost(percent / 100.0);
    std::vector<bool> pattern(frames);
    for (size_t i = 0; i < frames; ++i) pattern[i] = lost(rng);
    return pattern;
}

// Raw Opus packets of 10 ms for `speech`; adds the encoder's CPU time to `cpuSeconds`.
std::vector<std::vector<uint8_t>> EncodeFrames(const std::vector<int16_t>& speech,
                                               const FecSetting& setting, int expectedLoss,
                                               double& cpuSeconds, int& lookahead) {
    int error = 0;
    OpusEncoder* enc =
        opus_encoder_create(AudioFormat::kSampleRate, 1, setting.application, &error);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(setting.bitrate));
    opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(setting.complexity));
    opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(expectedLoss));
    opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&lookahead));
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> packet(1275);
    for (size_t pos = 0; pos + kFrame <= speech.size(); pos += kFrame) {
        const double start = ThreadCpuSeconds();
        const int n = opus_encode(enc, speech.data() + pos, static_cast<int>(kFrame), packet.data(),
                                  static_cast<opus_int32>(packet.size()));
        cpuSeconds += ThreadCpuSeconds() - start;
        packets.emplace_back(packet.begin(), packet.begin() + std::max(n, 0));
    }
    opus_encoder_destroy(enc);
    return packets;
}

// Decodes the packets, losing the frames marked: each from the next packet's FEC copy when that
// one came and `fec` holds, from the decoder's concealment otherwise.
std::vector<int16_t> DecodeWithLoss(const std::vector<std::vector<uint8_t>>& packets,
                                    const std::vector<bool>& lost, bool fec) {
    int error = 0;
    OpusDecoder* dec = opus_decoder_create(AudioFormat::kSampleRate, 1, &error);
    std::vector<int16_t> pcm(AudioFormat::kMaxPacketSamples), decoded;
    for (size_t i = 0; i < packets.size(); ++i) {
        const bool nextThere = i + 1 < packets.size() && !lost[i + 1];
        const std::vector<uint8_t>* source =
            !lost[i] ? &packets[i] : (fec && nextThere ? &packets[i + 1] : nullptr);
        const int n = opus_decode(dec, source ? source->data() : nullptr,
                                  source ? static_cast<opus_int32>(source->size()) : 0, pcm.data(),
                                  static_cast<int>(kFrame), lost[i] ? 1 : 0);
        decoded.insert(decoded.end(), pcm.begin(), pcm.begin() + std::max(n, 0));
    }
    opus_decoder_destroy(dec);
    return decoded;
}

// The rate murmur's per-user limit (72 kbit/s by default) counts for these packets: each with
// 32 bytes of IP, UDP and crypt overhead and our voice header (type, session, sequence, length).
double ServerKbps(const std::vector<std::vector<uint8_t>>& packets) {
    constexpr double kOverheadBytes = 32 + 5;
    double bytes = 0;
    for (const auto& p : packets) bytes += static_cast<double>(p.size()) + kOverheadBytes;
    return bytes * 8 / kSeconds / 1000;
}

// One row: CPU, then the distance without loss (nothing expected, then 5 % expected) and with
// 5 % and 2 % loss (as much expected), each with FEC and with concealment only, over all voiced
// windows and over those that hold a lost frame.
void MeasureFecSetting(const std::vector<int16_t>& speech, const FecSetting& setting) {
    const bool canFec = setting.application != OPUS_APPLICATION_RESTRICTED_LOWDELAY;
    double cpu = 0, unused = 0;
    int lookahead = 0;
    const auto clean = EncodeFrames(speech, setting, 0, unused, lookahead);
    const std::vector<bool> none(clean.size(), false);
    std::vector<double> row = {
        SpectralDistanceDb(speech, DecodeWithLoss(clean, none, false), lookahead)};
    double serverKbps = 0;
    for (int percent : {5, 2}) {
        const auto packets = EncodeFrames(speech, setting, percent, cpu, lookahead);
        const auto lost = LossPattern(packets.size(), percent);
        if (percent == 5) {
            row.push_back(
                SpectralDistanceDb(speech, DecodeWithLoss(packets, none, false), lookahead));
            serverKbps = ServerKbps(packets);
        }
        for (bool fec : {canFec, false}) {
            const auto decoded = DecodeWithLoss(packets, lost, fec);
            row.push_back(SpectralDistanceDb(speech, decoded, lookahead));
            row.push_back(SpectralDistanceDb(speech, decoded, lookahead, &lost));
        }
    }
    // The CPU figure is over both lossy encodings, per second of speech.
    printf("%-9s %6d %4d %8.0f %6.1f %6.2f %6.2f", canFec ? "voip+fec" : "lowdelay",
           setting.bitrate, setting.complexity, cpu * 1e6 / (2 * kSeconds), serverKbps, row[0],
           row[1]);
    for (size_t i = 2; i < row.size(); ++i) printf(" %6.2f", row[i]);
    printf("\n");
}

void PrintFecSettings(const std::vector<int16_t>& speech) {
    printf(
        "\nIn-band FEC, 10 ms frames, voice signal, random frame loss. CPU: encoder, loss "
        "expected; LSD: "
        "log-spectral distance, dB, lower is better, over all voiced windows (all) and over "
        "those holding a lost frame (lost); the encoder expects the loss it meets; fec: a lost "
        "frame from the next packet's copy when that one came, plc: concealment only; server: "
        "kbit/s as murmur's limit counts them, at 5 %% expected)\n");
    const char* heads[3][15] = {
        {"", "", "", "encode", "server", "0%", "0%", "5%", "5%", "5%", "5%", "2%", "2%", "2%",
         "2%"},
        {"mode", "bit/s", "cplx", "us/s", "kbit/s", "exp0", "exp5", "fec", "fec", "plc", "plc",
         "fec", "fec", "plc", "plc"},
        {"", "", "", "", "", "", "", "all", "lost", "all", "lost", "all", "lost", "all", "lost"}};
    for (const auto& head : heads) {
        printf("%-9s %6s %4s %8s", head[0], head[1], head[2], head[3]);
        for (int i = 4; i < 15; ++i) printf(" %6s", head[i]);
        printf("\n");
    }
    MeasureFecSetting(speech, {OPUS_APPLICATION_RESTRICTED_LOWDELAY, 40000, 5});
    for (int bitrate : {32000, 40000, 48000, 56000})
        for (int complexity : {3, 5, 8})
            MeasureFecSetting(speech, {OPUS_APPLICATION_VOIP, bitrate, complexity});
}

// ---- the jitter buffer on a simulated lossy link ---------------------------------------------

// Two Wi-Fi hops of 20 ms each, every packet delayed on each by up to `hopJitterMs` more or
// less at random, `lossPercent` of them lost; optionally an outage that holds every packet
// arriving during it until its end, once at kOutageAtSeconds or every `stallEveryMs`.
// With `fifo`, each hop keeps the order of the packets, as vde's wirefilter on the lossy-link
// benchmark's wire: a packet never leaves a hop before the one sent ahead of it, and each hop
// loses `lossPercent` on its own; with `lossBurst` above 1 in bursts of that many packets on
// average (a Gilbert model: every packet in the bad state is lost, which it leaves with
// probability 1 / lossBurst), as wirefilter's "lostburst". With `copies`, the talker sends each
// frame again kCopyAfterMs after the first under the same sequence number (CFrameCopies), and
// the copies cross the same hops.
struct LinkModel {
    const char* name;
    double hopJitterMs;
    int lossPercent;
    double outageMs;
    double stallEveryMs = 0;
    double hopDelayMs = 20;
    bool fifo = false;
    double lossBurst = 0;
    bool copies = false;
};

constexpr double kCopyAfterMs = CFrameCopies::kDelayMs;

// One hop's losses: on their own (`leave` 1), or in bursts (two-state Gilbert model). The bad
// state is entered with probability `enter` per packet and left with `leave`, so that it holds
// lossPercent of the packets.
struct HopLoss {
    double enter = 0;
    double leave = 1;
    bool bad = false;
};

HopLoss HopLossOf(const LinkModel& link) {
    const double rate = link.lossPercent / 100.0;
    const double leave = link.lossBurst > 1 ? 1.0 / link.lossBurst : 1.0;
    return {leave < 1 ? rate * leave / (1.0 - rate) : rate, leave};
}

bool Lost(HopLoss& hop, std::mt19937& rng) {
    std::uniform_real_distribution<double> unit(0, 1);
    hop.bad = hop.bad ? unit(rng) >= hop.leave : unit(rng) < hop.enter;
    return hop.bad;
}

struct LinkFigures {
    double meanDelayMs = 0;
    double p95DelayMs = 0;
    int maxBufferedMs = 0;
    double catchUpSeconds = 0;  // after the outage, until the delay was back
    CJitterBuffer::SStats stats;
};

constexpr double kOutageAtSeconds = 10.0;

std::vector<std::pair<double, size_t>> FifoArrivals(size_t count, const LinkModel& link) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> hop(link.hopDelayMs - link.hopJitterMs,
                                               link.hopDelayMs + link.hopJitterMs);
    HopLoss firstLoss = HopLossOf(link), secondLoss = HopLossOf(link);
    // What the talker sends, in order: the frames and, with copies, each one's copy.
    std::vector<std::pair<double, size_t>> sent;  // milliseconds, packet index
    for (size_t i = 0; i < count; ++i) {
        sent.emplace_back(static_cast<double>(i) * 10, i);
        if (link.copies) sent.emplace_back(static_cast<double>(i) * 10 + kCopyAfterMs, i);
    }
    std::stable_sort(sent.begin(), sent.end());
    std::vector<std::pair<double, size_t>> arrivals;  // milliseconds, packet index
    double firstHopFree = 0, secondHopFree = 0;
    for (const auto& [at, index] : sent) {
        if (Lost(firstLoss, rng)) continue;
        firstHopFree = std::max(firstHopFree, at + hop(rng));
        if (Lost(secondLoss, rng)) continue;
        secondHopFree = std::max(secondHopFree, firstHopFree + hop(rng));
        arrivals.emplace_back(secondHopFree, index);
    }
    return arrivals;
}

std::vector<std::pair<double, size_t>> Arrivals(size_t count, const LinkModel& link) {
    if (link.fifo) return FifoArrivals(count, link);
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> hop(20 - link.hopJitterMs, 20 + link.hopJitterMs);
    std::bernoulli_distribution lost(link.lossPercent / 100.0);
    std::vector<std::pair<double, size_t>> arrivals;  // milliseconds, packet index
    const double outageStart = kOutageAtSeconds * 1000, outageEnd = outageStart + link.outageMs;
    for (size_t i = 0; i < count; ++i) {
        double at = static_cast<double>(i) * 10 + hop(rng) + hop(rng);
        if (lost(rng)) continue;
        if (link.stallEveryMs > 0) {
            const double phase = std::fmod(at, link.stallEveryMs);
            if (phase < link.outageMs) at += link.outageMs - phase;
        } else if (at >= outageStart && at < outageEnd) {
            at = outageEnd;
        }
        arrivals.emplace_back(at, i);
    }
    std::stable_sort(arrivals.begin(), arrivals.end());
    return arrivals;
}

// Plays the packets through a jitter buffer, one tick per 10 ms, and samples its delay.
LinkFigures RunLink(const std::vector<std::vector<uint8_t>>& packets, const LinkModel& link,
                    const CJitterBuffer::SSettings& settings) {
    const auto arrivals = Arrivals(packets.size(), link);
    CJitterBuffer buffer(settings);
    const auto start = CJitterBuffer::Clock::time_point{} + std::chrono::hours(1);
    auto at = [&](double ms) { return start + std::chrono::microseconds(llround(ms * 1000)); };
    std::vector<int16_t> block(kFrame);
    std::vector<double> delays;
    LinkFigures f;
    double before = 0;
    size_t next = 0;
    for (double tick = 3.7; next < arrivals.size() || !buffer.IsDrained(); tick += 10) {
        for (; next < arrivals.size() && arrivals[next].first <= tick; ++next) {
            const auto& p = packets[arrivals[next].second];
            buffer.Put(arrivals[next].second, p.data(), p.size(), at(arrivals[next].first));
        }
        // As the terminator would: after the last packet nothing is waited for.
        if (next == arrivals.size()) buffer.EndSpurt();
        buffer.ReadBlock(block.data());
        const CJitterBuffer::SStats s = buffer.Stats();
        delays.push_back(s.currentDelayMs);
        f.maxBufferedMs = std::max(f.maxBufferedMs, s.bufferedMs);
        const double outageEnd = kOutageAtSeconds * 1000 + link.outageMs;
        if (tick < kOutageAtSeconds * 1000) before = s.currentDelayMs;
        if (link.outageMs > 0 && !link.stallEveryMs && tick > outageEnd && f.catchUpSeconds == 0 &&
            s.currentDelayMs <= before + 5)
            f.catchUpSeconds = (tick - outageEnd) / 1000;
    }
    f.stats = buffer.Stats();
    f.meanDelayMs = std::accumulate(delays.begin(), delays.end(), 0.0) / delays.size();
    std::sort(delays.begin(), delays.end());
    f.p95DelayMs = delays[delays.size() * 95 / 100];
    return f;
}

const char* FecRoomName(CJitterBuffer::EFecRoom room) {
    switch (room) {
        case CJitterBuffer::EFecRoom::None:
            return "off";
        case CJitterBuffer::EFecRoom::Floor:
            return "flr";
        case CJitterBuffer::EFecRoom::Added:
            return "add";
    }
    return "?";
}

void PrintLinkRow(const std::vector<std::vector<uint8_t>>& packets, const LinkModel& link,
                  const CJitterBuffer::SSettings& settings) {
    const LinkFigures f = RunLink(packets, link, settings);
    const double sent = static_cast<double>(packets.size()) / 100;  // per cent of the frames
    printf("%-23s %4d %6zu %4s %7.1f %7.1f %6.2f %6.2f %6.2f %6.2f %6.2f %6.2f %7d %8.2f\n",
           link.name, settings.delayPercentile, settings.delayWindowPackets,
           FecRoomName(settings.fecRoom), f.meanDelayMs, f.p95DelayMs, f.stats.late / sent,
           f.stats.recovered / sent, f.stats.concealed / sent, f.stats.awaitedCopies / sent,
           f.stats.inserted / sent, f.stats.dropped / sent, f.maxBufferedMs, f.catchUpSeconds);
}

void PrintJitterBuffer(const std::vector<int16_t>& speech) {
    printf(
        "\nJitter buffer on a simulated link, 10 ms frames as the engine sends them with 5 %% "
        "loss expected (delay: the buffer's playout delay beyond the fastest packet's, sampled "
        "every tick; late .. dropped: per cent of the frames sent; conc: concealed, await: of "
        "those, concealed in place while a second copy was due; catch-up: seconds from the "
        "end of an outage at %.0f s until the delay was back within 5 ms)\n",
        kOutageAtSeconds);
    printf("%-23s %4s %6s %4s %7s %7s %6s %6s %6s %6s %6s %6s %7s %8s\n", "link", "pct", "window",
           "fec", "mean ms", "p95 ms", "late", "fec", "conc", "await", "insert", "drop", "max buf",
           "catch-up");
    CCaptureEncoder encoder(10);
    encoder.SetExpectedLoss(5);
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int16_t> frame(encoder.FrameSamples());
    for (size_t pos = 0; pos + frame.size() <= speech.size(); pos += frame.size()) {
        std::copy_n(speech.begin() + static_cast<long>(pos), frame.size(), frame.begin());
        encoder.Process(frame.data(),
                        [&](const uint8_t* d, size_t n, bool) { packets.emplace_back(d, d + n); });
    }
    const CJitterBuffer::SSettings chosen;
    using Room = CJitterBuffer::EFecRoom;
    for (const LinkModel& link :
         {LinkModel{"wifi 20+-10 x2, 0 %", 10, 0, 0}, LinkModel{"wifi 20+-10 x2, 2 %", 10, 2, 0},
          LinkModel{"wifi 20+-10 x2, 5 %", 10, 5, 0},
          LinkModel{"wifi 5 %, 60 ms stall/1.3s", 10, 5, 60, 1300}}) {
        for (auto room : {Room::Added, Room::Floor, Room::None})
            for (int percentile : {90, 95, 99})
                PrintLinkRow(packets, link, {percentile, 200, room});
        for (size_t window : {100, 400}) PrintLinkRow(packets, link, {95, window, Room::Floor});
    }
    // The lossy-link benchmark's wire, both hops in order.
    for (const LinkModel& link : {LinkModel{.name = "fifo 20+-10 x2, 2 %",
                                 .hopJitterMs = 10,
                                 .lossPercent = 2,
                                 .outageMs = 0,
                                 .fifo = true},
                                  LinkModel{.name = "fifo 40+-20 x2, 5 %",
                                  .hopJitterMs = 20,
                                  .lossPercent = 5,
                                  .outageMs = 0,
                                  .hopDelayMs = 40,
                                  .fifo = true}}) {
        for (auto room : {Room::Added, Room::Floor})
            for (int percentile : {95, 98, 99})
                for (size_t window : {100, 200})
                    PrintLinkRow(packets, link, {percentile, window, room});
    }
    // The same wire losing in bursts of 5 packets on average (wirefilter -L 5), without and with
    // the talker's second copies.
    for (bool copies : {false, true}) {
        PrintLinkRow(packets,
                     {.name = copies ? "fifo bursts 3 %, copies" : "fifo bursts 3 % (-L 5)",
                      .hopJitterMs = 10,
                      .lossPercent = 3,
                      .outageMs = 0,
                      .fifo = true,
                      .lossBurst = 5,
                      .copies = copies},
                     chosen);
    }
    PrintLinkRow(packets, {"clean", 0, 0, 0}, chosen);
    for (size_t window : {100, 200, 400})
        PrintLinkRow(packets, {"clean, 300 ms outage", 0, 0, 300}, {95, window, Room::Floor});
    PrintLinkRow(packets, {"wifi 5 %, 300 ms outage", 10, 5, 300}, chosen);
    PrintLinkRow(packets, {"clean, 2 s outage", 0, 0, 2000}, chosen);
}
}  // namespace

int main() {
    const auto signal = AudioTest::SpeechLike(kSeconds, 3);
    const double lookaheadMs = LookaheadSamples() * 1000.0 / AudioFormat::kSampleRate;
    printf(
        "Opus as the engine sends it (speech mode, FEC on, no loss expected), 48 kHz mono, %d "
        "bit/s, complexity %d, %.0f s of speech-like signal (CPU: this thread)\n",
        CCaptureEncoder::kBitrate, CCaptureEncoder::kComplexity, kSeconds);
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
    PrintFecSettings(signal);
    PrintJitterBuffer(signal);
    return 0;
}
