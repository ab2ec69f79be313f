// The audio engine, and its capture and its mixer alone, with file-backed devices: what is
// captured is encoded and sent as the preprocessor decides, and what is received is decoded,
// mixed and played.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "AudioEngineFixture.h"
#include "WaitUntil.h"
#include "ts3client.h"

using namespace AudioTest;
using namespace std::chrono_literals;
using namespace voicesdk;

namespace {
// The kind carries its own colon, as in "file:" or "fileonce:".
std::string Spec(const char* kind, const std::string& path) { return std::string(kind) + path; }

// The engine or its capture alone: an open microphone, which sends every frame.
template <typename Capture>
void OpenMic(Capture& capture) {
    ASSERT_EQ(capture.SetPreProcessorValue("vad", "false"), EAudioResult::Ok);
    ASSERT_EQ(capture.SetPreProcessorValue("agc", "false"), EAudioResult::Ok);
}

// The threads of this process, as the kernel lists them.
size_t ThreadCount() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<size_t>(std::distance(begin(tasks), end(tasks)));
}

size_t TerminatorCount(const std::vector<Packet>& packets) {
    size_t n = 0;
    for (const auto& p : packets) n += p.terminator ? 1 : 0;
    return n;
}

constexpr int kWaitMs = 30000;  // every wait here: typically a second or less

// Waits until the recording at `path` has something loud and goes on quiet for `quietMs` after
// it: the mixer has played all of the sound by then (it writes silence while nothing plays).
bool WaitUntilPlayedOut(const std::string& path, int quietMs = 100) {
    return WaitUntil([&] { return PlayedOut(ReadWave(path), quietMs); }, kWaitMs, 20);
}
}  // namespace

using AudioEngineTest = AudioEngineFixture;

TEST_F(AudioEngineTest, CapturedSineComesBackThroughDecoderAndPlayback) {
    WriteWave(PathOf("in.wav"), Sine(440, 1.0, 8000));
    std::unique_ptr<CAudioEngine> engine;
    CAudioEngine::SCallbacks cb;
    uint64_t sequence = 0;
    cb.onEncodedFrame = [&](const uint8_t* d, size_t n, bool term) {
        engine->OnVoicePacket(3, sequence += engine->FrameMs() / 10, d, n, term);
    };
    engine = std::make_unique<CAudioEngine>(cb);
    engine->SetInputDeactivated(false);
    OpenMic(*engine);
    ASSERT_EQ(engine->OpenPlayback(Spec("file:", PathOf("out.wav")).c_str()), EAudioResult::Ok);
    ASSERT_EQ(engine->OpenCapture(Spec("file:", PathOf("in.wav")).c_str()), EAudioResult::Ok);
    // The looped tone plays on: a second and a bit of it (typically 1.1 s after the open).
    EXPECT_TRUE(
        WaitUntil([&] { return TrimQuiet(ReadWave(PathOf("out.wav"))).size() > kRate * 11 / 10; },
                  kWaitMs, 20));
    engine->CloseCapture();
    engine->ClosePlayback();

    const auto heard = TrimQuiet(ReadWave(PathOf("out.wav")));
    ASSERT_GT(heard.size(), static_cast<size_t>(kRate));
    EXPECT_GT(SteadyToneAmplitude(heard, 440), 5000);
    EXPECT_LT(SteadyToneAmplitude(heard, 1000), 300);
}

// The signal is a plain function pointer, so the lambdas in the table may capture nothing; the
// samples are made only when the case runs.
struct SendCase {
    const char* name;
    const char* vad;
    const char* agc;
    std::vector<int16_t> (*signal)();
    size_t minFrames;  // at 20 ms per frame over the 2 s file; scaled for 10 ms
    size_t maxFrames;
    size_t terminators;
};

// GoogleTest finds this by its name and prints the case's name in messages; otherwise it would
// print the raw bytes of the struct.
void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class PreprocessorSendTest : public AudioEngineFixture,
                             public ::testing::WithParamInterface<SendCase> {};

TEST_P(PreprocessorSendTest, SendsWhatThePreprocessorLetsThrough) {
    const SendCase& c = GetParam();
    WriteWave(PathOf("in.wav"), c.signal());
    auto engine = MakeEngine();
    ASSERT_EQ(engine->SetPreProcessorValue("vad", c.vad), EAudioResult::Ok);
    ASSERT_EQ(engine->SetPreProcessorValue("agc", c.agc), EAudioResult::Ok);
    ASSERT_EQ(engine->OpenPlayback(Spec("file:", PathOf("clock.wav")).c_str()), EAudioResult::Ok);
    ASSERT_EQ(engine->OpenCapture(Spec("fileonce:", PathOf("in.wav")).c_str()), EAudioResult::Ok);
    const size_t scale = static_cast<size_t>(20 / engine->FrameMs());
    if (c.maxFrames == 0) {
        // Nothing may come: the file's 2 s and half a second more after the open.
        EXPECT_TRUE(WaitWhileTheEnginePlays(PathOf("clock.wav"), 2500));
    } else if (c.terminators > 0 && std::string(c.vad) == "true") {
        // The spurt ends in the quiet after the syllables (typically 1.7 s after the open).
        EXPECT_TRUE(WaitUntil([&] { return TerminatorCount(Sent()) > 0; }, kWaitMs));
    } else {
        // An open microphone sends on; the close ends it once the file's 2 s are sent.
        EXPECT_TRUE(WaitUntil([&] { return Sent().size() >= c.minFrames * scale; }, kWaitMs));
    }
    engine->CloseCapture();
    const auto sent = Sent();
    EXPECT_GE(sent.size(), c.minFrames * scale);
    EXPECT_LE(sent.size(), c.maxFrames * scale);
    EXPECT_EQ(TerminatorCount(sent), c.terminators);
    if (c.terminators > 0) {
        EXPECT_TRUE(sent.back().terminator);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreprocessorSendTest,
    ::testing::Values(
        SendCase{"VadSilenceSendsNothing", "true", "true", [] { return Silence(2.0); }, 0, 0, 0},
        // 0.5 s quiet, 1 s of syllables, quiet again: the syllables and a short hangover.
        SendCase{"VadSpeechSendsTheSpurt", "true", "false",
                 [] {
                     return Concat({Silence(0.5), SpeechLike(1.0), Silence(0.5)});
                 },
                 45, 70, 1},
        SendCase{"VadWithAgcSendsTheSpurt", "true", "true",
                 [] {
                     return Concat({Silence(0.5), SpeechLike(1.0), Silence(0.5)});
                 },
                 45, 70, 1},
        // An open microphone sends every frame, silence included; only the end of its input
        // ends the spurt, with one more (silent) frame that carries the terminator. The close
        // follows the 100th frame at once (a frame or two later; the bound allows a second).
        SendCase{"OpenMicSendsContinuously", "false", "false", [] { return Silence(2.0); }, 100,
                 150, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioEngineTest, DeactivatedInputSendsNothingUntilSwitchedBackOn) {
    auto engine = MakeEngine();
    OpenMic(*engine);
    engine->SetInputDeactivated(true);
    ASSERT_EQ(engine->OpenPlayback(Spec("file:", PathOf("clock.wav")).c_str()), EAudioResult::Ok);
    ASSERT_EQ(engine->OpenCapture("silence"), EAudioResult::Ok);
    // Nothing may come while the input is off: 30 frames of the engine's time after the open.
    EXPECT_TRUE(WaitWhileTheEnginePlays(PathOf("clock.wav"), 600));
    EXPECT_TRUE(Sent().empty());
    engine->SetInputDeactivated(false);
    EXPECT_TRUE(WaitUntil([&] { return Sent().size() > 10; }, kWaitMs));
    engine->CloseCapture();
}

// A new engine's input is off: nothing is captured or sent until the program switches it on.
TEST_F(AudioEngineTest, NewEngineSendsNothingUntilTheInputIsSwitchedOn) {
    CAudioEngine::SCallbacks cb;
    std::atomic<int> frames{0};
    cb.onEncodedFrame = [&](const uint8_t*, size_t, bool) { ++frames; };
    CAudioEngine engine(cb);
    ASSERT_EQ(engine.SetPreProcessorValue("vad", "false"), EAudioResult::Ok);
    ASSERT_EQ(engine.OpenPlayback(Spec("file:", PathOf("clock.wav")).c_str()), EAudioResult::Ok);
    ASSERT_EQ(engine.OpenCapture("silence"), EAudioResult::Ok);
    // Nothing may come while the input is off: 20 frames of the engine's time after the open.
    EXPECT_TRUE(WaitWhileTheEnginePlays(PathOf("clock.wav"), 400));
    EXPECT_EQ(frames, 0);
    engine.SetInputDeactivated(false);
    EXPECT_TRUE(WaitUntil([&] { return frames > 10; }, kWaitMs));
    engine.CloseCapture();
}

// Switching the input off ends the talk spurt at once: the last frame sent carries the
// terminator, and nothing follows it, neither while the input stays off nor at the close.
TEST_F(AudioEngineTest, InputSwitchedOffEndsTheSpurtWithATerminator) {
    auto engine = MakeEngine();
    OpenMic(*engine);
    ASSERT_EQ(engine->OpenPlayback(Spec("file:", PathOf("clock.wav")).c_str()), EAudioResult::Ok);
    ASSERT_EQ(engine->OpenCapture("silence"), EAudioResult::Ok);
    ASSERT_TRUE(WaitUntil([&] { return Sent().size() > 5; }, 10000)) << "the spurt runs";
    engine->SetInputDeactivated(true);
    // The capture thread ends the spurt after the frame it is reading (typically 20 ms).
    ASSERT_TRUE(WaitUntil([&] { return TerminatorCount(Sent()) > 0; }, 10000));
    const auto sent = Sent();
    EXPECT_EQ(TerminatorCount(sent), 1u);
    EXPECT_TRUE(sent.back().terminator);
    // Ten frames of the engine's time after the terminator, then the close, which joins the
    // capture thread: whatever it sent after the terminator is there by then.
    EXPECT_TRUE(WaitWhileTheEnginePlays(PathOf("clock.wav"), 10 * engine->FrameMs()));
    engine->CloseCapture();
    EXPECT_EQ(Sent().size(), sent.size()) << "nothing after the terminator, none at the close";
}

// A microphone that is not there when the connection opens is tried again once the input is
// on, and reported as failing until it opens.
TEST_F(AudioEngineTest, MissingMicrophoneIsRetriedWhileTheInputIsOn) {
    auto capture = MakeCapture();
    OpenMic(*capture);
    capture->SetInputDeactivated(true);
    const std::string wave = PathOf("later.wav");
    EXPECT_EQ(capture->Open(Spec("file:", wave).c_str()), EAudioResult::NoCaptureDevice);
    EXPECT_FALSE(capture->Failing()) << "not wanted while the input is off";
    capture->SetInputDeactivated(false);
    ASSERT_TRUE(WaitUntil([&] { return capture->Failing(); }, 2000));
    WriteWave(wave, Sine(440, 1.0, 8000));
    ASSERT_TRUE(WaitUntil([&] { return !Sent().empty(); }, 3000))
        << "the device that appeared is used";
    EXPECT_FALSE(capture->Failing());
    capture->Close();
}

// Each side of the engine runs on a thread of its own and needs nothing of the other: a capture
// has its thread only while its device is open and sends without any mixer, and a mixer has its
// thread for its whole life.
TEST_F(AudioEngineTest, EachSideRunsOnItsOwnThreadWithoutTheOther) {
    // A runtime may start a helper of its own with the process's first thread (ThreadSanitizer
    // does): one started and joined here brings it before the count.
    std::thread([] {}).join();
    const size_t before = ThreadCount();
    auto capture = MakeCapture();
    OpenMic(*capture);
    EXPECT_EQ(ThreadCount(), before) << "no thread before the open";
    ASSERT_EQ(capture->Open("silence"), EAudioResult::Ok);
    EXPECT_EQ(ThreadCount(), before + 1);
    ASSERT_TRUE(WaitUntil([&] { return Sent().size() > 10; }, kWaitMs)) << "the spurt runs";
    capture->Close();
    // The close ends the open microphone's spurt: its last frame carries the one terminator.
    const auto sent = Sent();
    EXPECT_EQ(TerminatorCount(sent), 1u);
    EXPECT_TRUE(sent.back().terminator);
    // A joined thread leaves the kernel's list as it ends (typically before the join returns).
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == before; }, kWaitMs));

    auto mixer = MakeMixer();
    EXPECT_EQ(ThreadCount(), before + 1);
    mixer.reset();
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == before; }, kWaitMs));
}

// A sound output that cannot be opened is reported as failing (and tried again) until it opens or
// the program closes it; a device that appears later is taken.
TEST_F(AudioEngineTest, MissingSoundOutputIsReportedAndRetried) {
    auto mixer = MakeMixer();
    const std::string folder = PathOf("later");
    const std::string spec = Spec("file:", folder + "/out.wav");
    EXPECT_EQ(mixer->OpenPlayback(spec.c_str()), EAudioResult::NoPlaybackDevice);
    EXPECT_TRUE(mixer->PlaybackFailing());
    std::filesystem::create_directory(folder);
    EXPECT_TRUE(WaitUntil([&] { return !mixer->PlaybackFailing(); }, 3000))
        << "the output that appeared is used";
    mixer->ClosePlayback();
    EXPECT_FALSE(mixer->PlaybackFailing());
}

TEST_F(AudioEngineTest, MutedOutputPlaysOnlySilence) {
    auto engine = MakeEngine();
    WriteWave(PathOf("tone.wav"), Sine(1000, 0.3, 8000));
    engine->SetOutputMuted(true);
    ASSERT_EQ(engine->OpenPlayback(Spec("file:", PathOf("out.wav")).c_str()), EAudioResult::Ok);
    ASSERT_EQ(engine->PlayWaveFile(PathOf("tone.wav")), EAudioResult::Ok);
    Speak(*engine, 9, Encode(Sine(440, 0.6, 8000), engine->FrameMs()));
    // The speaker's terminator ends its talk; the recording passes the tone's length.
    EXPECT_TRUE(WaitUntil([&] { return TalkEvents().size() >= 2; }, kWaitMs));
    EXPECT_TRUE(WaitUntil([&] { return ReadWave(PathOf("out.wav")).size() > kRate * 6 / 10; },
                          kWaitMs, 20));
    engine->ClosePlayback();
    const auto played = ReadWave(PathOf("out.wav"));
    ASSERT_GT(played.size(), static_cast<size_t>(kRate / 2));
    EXPECT_EQ(Rms(played), 0.0);
    // The speaker is still heard (reported) while muted.
    const auto events = TalkEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], std::make_pair(9u, true));
    EXPECT_EQ(events[1], std::make_pair(9u, false));
}

TEST_F(AudioEngineTest, VolumeModifierScalesTheVoiceByItsDecibels) {
    const auto packets = Encode(Sine(440, 0.8, 4000), 20);
    auto levelAt = [&](const char* db) {
        auto mixer = MakeMixer();
        EXPECT_EQ(mixer->SetPlaybackValue("volume_modifier", db), EAudioResult::Ok);
        const std::string out = PathOf(std::string("out") + db + ".wav");
        EXPECT_EQ(mixer->OpenPlayback(Spec("file:", out).c_str()), EAudioResult::Ok);
        // The packets are 20 ms long whatever the engine sends itself.
        uint64_t seq = 1;
        for (const auto& p : packets) {
            mixer->OnVoicePacket(1, seq += 2, p.data.data(), p.data.size(), p.terminator);
            std::this_thread::sleep_for(20ms);  // a talker's pace
        }
        EXPECT_TRUE(WaitUntilPlayedOut(out)) << db;
        mixer->ClosePlayback();
        return SteadyToneAmplitude(TrimQuiet(ReadWave(out)), 440);
    };
    const double unity = levelAt("0");
    ASSERT_GT(unity, 2000);
    EXPECT_NEAR(levelAt("6") / unity, 1.995, 0.1);
    EXPECT_NEAR(levelAt("-12") / unity, 0.251, 0.015);
}

TEST_F(AudioEngineTest, WaveAt22050HzStereoPlaysResampledToMono) {
    // 0.5 s of a 1 kHz tone, the same on both channels.
    const auto mono = Sine(1000, 0.5, 6000, 22050);
    std::vector<int16_t> stereo;
    for (int16_t s : mono) stereo.insert(stereo.end(), {s, s});
    WriteWave(PathOf("tone.wav"), stereo, 22050, 2);

    auto mixer = MakeMixer();
    ASSERT_EQ(mixer->OpenPlayback(Spec("file:", PathOf("out.wav")).c_str()), EAudioResult::Ok);
    ASSERT_EQ(mixer->PlayWaveFile(PathOf("tone.wav")), EAudioResult::Ok);
    EXPECT_TRUE(WaitUntilPlayedOut(PathOf("out.wav")));
    mixer->ClosePlayback();
    const auto heard = TrimQuiet(ReadWave(PathOf("out.wav")));
    EXPECT_NEAR(static_cast<double>(heard.size()), kRate * 0.5, kRate * 0.02);
    EXPECT_NEAR(SteadyToneAmplitude(heard, 1000), 6000, 600);
}

TEST_F(AudioEngineTest, TwoSpeakersAreMixedAndEachReportedWhileHeard) {
    auto engine = MakeEngine();
    ASSERT_EQ(engine->OpenPlayback(Spec("file:", PathOf("out.wav")).c_str()), EAudioResult::Ok);
    const int ms = engine->FrameMs();
    auto low = Encode(Sine(440, 1.0, 5000), ms);
    auto high = Encode(Sine(1500, 1.0, 5000), ms);
    high.back().terminator = false;  // this one just stops: heard no longer after a timeout
    std::thread second([&] { Speak(*engine, 2, high, 100); });
    Speak(*engine, 1, low);
    second.join();
    // The second speaker is heard no longer once its silence timeout (600 ms) has passed.
    EXPECT_TRUE(WaitUntil([&] { return TalkEvents().size() >= 4; }, kWaitMs));
    engine->ClosePlayback();

    const auto heard = TrimQuiet(ReadWave(PathOf("out.wav")));
    EXPECT_GT(SteadyToneAmplitude(heard, 440), 3000);
    EXPECT_GT(SteadyToneAmplitude(heard, 1500), 3000);
    const auto events = TalkEvents();
    ASSERT_EQ(events.size(), 4u);
    for (uint32_t session : {1u, 2u}) {
        EXPECT_EQ(std::count(events.begin(), events.end(), std::make_pair(session, true)), 1);
        EXPECT_EQ(std::count(events.begin(), events.end(), std::make_pair(session, false)), 1);
    }
}

// A TCP segment lost on the way comes again a few hundred milliseconds later: the speaker's
// spurt goes on through such a gap instead of ending and starting again.
TEST_F(AudioEngineTest, TalkSpurtSurvivesAHalfSecondGap) {
    auto engine = MakeEngine();
    ASSERT_EQ(engine->OpenPlayback("null"), EAudioResult::Ok);
    const int ms = engine->FrameMs();
    auto first = Encode(Sine(440, 0.4, 5000), ms);
    first.back().terminator = false;
    const auto second = Encode(Sine(440, 0.4, 5000), ms);
    Speak(*engine, 1, first);
    std::this_thread::sleep_for(500ms);
    Speak(*engine, 1, second, first.size() * static_cast<size_t>(ms / 10) + 50);
    // The second part's terminator ends the talk, whether or not the gap ended it before.
    EXPECT_TRUE(WaitUntil(
        [&] {
            const auto events = TalkEvents();
            return !events.empty() && events.back() == std::make_pair(1u, false);
        },
        kWaitMs));
    const std::vector<std::pair<uint32_t, bool>> expected = {{1, true}, {1, false}};
    EXPECT_EQ(TalkEvents(), expected);
    engine->ClosePlayback();
}

// The speaker's packets stop for 150 ms in the middle of a tone and then come on. While the mixer
// waits for a late frame (here longer than the stop) nothing is concealed: the tone plays whole,
// without the hole that concealment fading to silence leaves.
TEST_F(AudioEngineTest, AFrameThatComesWhileTheMixerWaitsPlaysInItsPlace) {
    setenv("ZELTO_VOICE_LATE_FRAME_WAIT_MS", "400", 1);
    auto engine = MakeEngine();
    unsetenv("ZELTO_VOICE_LATE_FRAME_WAIT_MS");
    ASSERT_EQ(engine->OpenPlayback(Spec("file:", PathOf("out.wav")).c_str()), EAudioResult::Ok);
    const int ms = engine->FrameMs();
    auto packets = Encode(Sine(440, 0.6, 8000), ms);
    const size_t half = packets.size() / 2;
    const std::vector<Packet> first(packets.begin(), packets.begin() + static_cast<long>(half));
    const std::vector<Packet> second(packets.begin() + static_cast<long>(half), packets.end());
    Speak(*engine, 4, first);
    std::this_thread::sleep_for(150ms);
    Speak(*engine, 4, second, 1 + half * static_cast<size_t>(ms / 10));
    EXPECT_TRUE(WaitUntilPlayedOut(PathOf("out.wav")));
    engine->ClosePlayback();

    const auto tone = TrimQuiet(ReadWave(PathOf("out.wav")));
    const size_t window = kRate / 100;
    ASSERT_GT(tone.size(), static_cast<size_t>(kRate / 2));
    EXPECT_LT(tone.size(), static_cast<size_t>(kRate * 0.65)) << "nothing was added";
    for (size_t at = 0; at + window <= tone.size(); at += window) {
        const std::vector<int16_t> piece(tone.begin() + static_cast<long>(at),
                                         tone.begin() + static_cast<long>(at + window));
        ASSERT_GT(Rms(piece), 2000.0) << "a hole at " << at * 1000 / kRate << " ms";
    }
}

TEST_F(AudioEngineTest, GarbageVoicePacketsAreDroppedAndGoodOnesStillPlay) {
    auto engine = MakeEngine();
    ASSERT_EQ(engine->OpenPlayback(Spec("file:", PathOf("out.wav")).c_str()), EAudioResult::Ok);
    // Not Opus at all: no frames, an impossible length, and far too long.
    const std::vector<std::vector<uint8_t>> refused = {
        {0x03, 0x00}, {0xff}, std::vector<uint8_t>(100000, 0x41)};
    for (const auto& g : refused) engine->OnVoicePacket(5, 1, g.data(), g.size(), false);
    engine->OnVoicePacket(5, 1, nullptr, 10, false);

    // Random bytes that parse as an Opus header reach the decoder, which must cope.
    std::vector<AudioTest::Packet> mixed = Encode(Sine(440, 0.6, 6000), engine->FrameMs());
    for (size_t i = 0; i < mixed.size(); i += 5) {
        for (size_t b = 1; b < mixed[i].data.size(); ++b)
            mixed[i].data[b] ^= static_cast<uint8_t>(b * 37);
    }
    Speak(*engine, 6, mixed);
    EXPECT_TRUE(WaitUntilPlayedOut(PathOf("out.wav")));
    engine->ClosePlayback();
    // Only the good speaker was ever heard: the refused packets made no talker.
    const std::vector<std::pair<uint32_t, bool>> expected = {{6, true}, {6, false}};
    EXPECT_EQ(TalkEvents(), expected);
    EXPECT_GT(SteadyToneAmplitude(TrimQuiet(ReadWave(PathOf("out.wav"))), 440), 2000);
}

TEST_F(AudioEngineTest, PlaybackFileIsReadableWhileStillRecording) {
    auto mixer = MakeMixer();
    ASSERT_EQ(mixer->OpenPlayback(Spec("file:", PathOf("out.wav")).c_str()), EAudioResult::Ok);
    // Silence, written as it plays. The device brings the wave's header and then its time log
    // up to date every second, so the header's second update (typically two seconds after the
    // open) follows the log's first.
    EXPECT_TRUE(WaitUntil(
        [&] { return ReadWave(PathOf("out.wav")).size() >= static_cast<size_t>(2 * kRate); },
        kWaitMs, 20));
    std::ifstream times(PathOf("out.wav.times"));
    uint64_t first = 1, micros = 0;
    EXPECT_TRUE(times >> first >> micros);
    EXPECT_EQ(first, 0u);
}

struct ResultCase {
    const char* name;
    EAudioResult (*call)(CAudioEngine&, const std::string& dir);
    EAudioResult expected;
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class AudioEngineResultTest : public AudioEngineFixture,
                              public ::testing::WithParamInterface<ResultCase> {};

TEST_P(AudioEngineResultTest, ReturnsTheDocumentedCode) {
    auto engine = MakeEngine();
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // engine is asked to play it.
    std::ofstream(PathOf("text.wav")) << "not a sound file";
    // Joining the folder with an empty name leaves a slash at the end, so the cases can append a
    // file name directly.
    EXPECT_EQ(GetParam().call(*engine, PathOf("")), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioEngineResultTest,
    ::testing::Values(ResultCase{"UnknownPreprocessorIdent",
                                 [](CAudioEngine& e, const std::string&) {
                                     return e.SetPreProcessorValue("echo", "true");
                                 },
                                 EAudioResult::UnknownPreprocessor},
                      ResultCase{"BadPreprocessorValue",
                                 [](CAudioEngine& e, const std::string&) {
                                     return e.SetPreProcessorValue("vad", "yes");
                                 },
                                 EAudioResult::BadPreprocessorValue},
                      ResultCase{"UnknownPlaybackIdent",
                                 [](CAudioEngine& e, const std::string&) {
                                     return e.SetPlaybackValue("speed", "1");
                                 },
                                 EAudioResult::UnknownPlaybackSetting},
                      ResultCase{"GainNotANumber",
                                 [](CAudioEngine& e, const std::string&) {
                                     return e.SetPlaybackValue("volume_modifier", "5.5x");
                                 },
                                 EAudioResult::BadGain},
                      ResultCase{"GainAbsurd",
                                 [](CAudioEngine& e, const std::string&) {
                                     return e.SetPlaybackValue("volume_modifier", "1e300");
                                 },
                                 EAudioResult::BadGain},
                      ResultCase{"MissingWave",
                                 [](CAudioEngine& e, const std::string& d) {
                                     return e.PlayWaveFile(d + "none.wav");
                                 },
                                 EAudioResult::WaveUnreadable},
                      ResultCase{"NotAWave",
                                 [](CAudioEngine& e, const std::string& d) {
                                     return e.PlayWaveFile(d + "text.wav");
                                 },
                                 EAudioResult::WaveUnsupported},
                      ResultCase{"CaptureFromMissingFile",
                                 [](CAudioEngine& e, const std::string& d) {
                                     return e.OpenCapture(("file:" + d + "none.wav").c_str());
                                 },
                                 EAudioResult::NoCaptureDevice},
                      ResultCase{"PlaybackIntoMissingFolder",
                                 [](CAudioEngine& e, const std::string& d) {
                                     return e.OpenPlayback(("file:" + d + "no/out.wav").c_str());
                                 },
                                 EAudioResult::NoPlaybackDevice},
                      ResultCase{"SecondCaptureOpen",
                                 [](CAudioEngine& e, const std::string&) {
                                     e.OpenCapture("silence");
                                     return e.OpenCapture("silence");
                                 },
                                 EAudioResult::DeviceInUse}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioEngineTest, UnreachableSoundServerFailsBothOpens) {
    setenv("PULSE_SERVER", ("unix:" + PathOf("no-such-socket")).c_str(), 1);
    auto engine = MakeEngine();
    EXPECT_EQ(engine->OpenCapture(nullptr), EAudioResult::NoCaptureDevice);
    EXPECT_EQ(engine->OpenPlayback(""), EAudioResult::NoPlaybackDevice);
}

TEST_F(AudioEngineTest, EnvironmentSettingOverridesTheRequestedDevice) {
    setenv("ZELTO_VOICE_PLAYBACK", ("file:" + PathOf("env.wav")).c_str(), 1);
    auto engine = MakeEngine();
    ASSERT_EQ(engine->OpenPlayback(nullptr), EAudioResult::Ok);
    engine->ClosePlayback();
    unsetenv("ZELTO_VOICE_PLAYBACK");
    EXPECT_TRUE(std::filesystem::exists(PathOf("env.wav")));
}
