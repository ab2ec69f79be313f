// The audio engine on a real PulseAudio server: a tone played into one null sink reaches the
// engine through the default source (that sink's monitor), goes through the encoder and decoder,
// and comes out of the default sink, another null sink whose monitor is recorded.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "AudioEngineFixture.h"
#include "PulseServer.h"
#include "ToneSignal.h"
#include "WaitUntil.h"
#include "ts3client.h"
#include "voicesdk/audio/CPulseCaptureDevice.h"

using namespace AudioTest;
using namespace std::chrono_literals;
using namespace voicesdk;

namespace {
constexpr const char* kMicSink = "zelto_mic";
constexpr const char* kSpeakerSink = "zelto_speaker";
constexpr size_t kBlock = kRate / 100;
}  // namespace

class PulseAudioTest : public AudioEngineFixture {
protected:
    void SetUp() override {
        AudioEngineFixture::SetUp();
        if (!m_Pulse.Start())
            GTEST_SKIP() << "no PulseAudio server could be started: " << m_Pulse.Output();
        m_Pulse.UseInThisProcess();
        ASSERT_TRUE(m_Pulse.Pactl({"set-default-source", std::string(kMicSink) + ".monitor"}));
        ASSERT_TRUE(m_Pulse.Pactl({"set-default-sink", kSpeakerSink}));
    }

    // Plays `samples` into the microphone's sink; null when the player did not start.
    std::unique_ptr<ChildProcess> PlayIntoMicrophone(const std::vector<int16_t>& samples) {
        WriteWave(PathOf("played.wav"), samples);
        return m_Pulse.StartTool(
            {"paplay", "--device=" + std::string(kMicSink), PathOf("played.wav")});
    }

    std::unique_ptr<ChildProcess> StartRecordingTheSpeaker() {
        return m_Pulse.StartRecorder(std::string(kSpeakerSink) + ".monitor", PathOf("heard.wav"));
    }
    // Until the speaker's recording holds the sound and 200 ms of quiet after it: all of it has
    // been played and recorded (typically within a second of the sound's end).
    bool WaitUntilHeardOut() {
        return WaitUntil(
            [&] { return PlayedOut(tone_signal::ReadWaveSamples(PathOf("heard.wav")), 200); },
            30000, 50);
    }

    PulseServer m_Pulse{{kMicSink, kSpeakerSink}};
};

TEST_F(PulseAudioTest, ToneThroughDefaultSourceComesOutOfDefaultSink) {
    WriteWave(PathOf("tone.wav"), Concat({Sine(440, 1.5, 8000), Silence(0.3)}));
    std::unique_ptr<CAudioEngine> engine;
    CAudioEngine::SCallbacks cb;
    uint64_t sequence = 0;
    cb.onEncodedFrame = [&](const uint8_t* d, size_t n, bool term) {
        engine->OnVoicePacket(4, sequence += engine->FrameMs() / 10, d, n, term);
    };
    engine = std::make_unique<CAudioEngine>(cb);
    engine->SetInputDeactivated(false);
    ASSERT_EQ(engine->SetPreProcessorValue("vad", "false"), EAudioResult::Ok);
    ASSERT_EQ(engine->SetPreProcessorValue("agc", "false"), EAudioResult::Ok);
    ASSERT_EQ(engine->OpenPlayback(nullptr), EAudioResult::Ok);
    ASSERT_EQ(engine->OpenCapture(nullptr), EAudioResult::Ok);

    const auto recorder = StartRecordingTheSpeaker();
    ASSERT_TRUE(recorder);
    EXPECT_TRUE(m_Pulse.Run({"paplay", "--device=" + std::string(kMicSink), PathOf("tone.wav")}));
    EXPECT_TRUE(WaitUntilHeardOut());
    engine->CloseCapture();
    engine->ClosePlayback();
    EXPECT_TRUE(PulseServer::StopTool(*recorder));

    const auto heard = TrimQuiet(ReadWave(PathOf("heard.wav")));
    EXPECT_GT(heard.size(), static_cast<size_t>(kRate));
    EXPECT_GT(SteadyToneAmplitude(heard, 440), 4000);
    EXPECT_LT(SteadyToneAmplitude(heard, 1000), 300);
}

// A sound output with nothing to play is not fed silence block by block: its stream waits empty
// (the sound server shows no buffered audio) without the underrun that a busy machine causes,
// and what comes to play next is played whole.
TEST_F(PulseAudioTest, IdleSoundOutputRestsAndThenPlaysWhatComes) {
    const auto empty = [&] {
        return m_Pulse.Query({"list", "sink-inputs"}).value_or("").find("Buffer Latency: 0 usec") !=
               std::string::npos;
    };
    setenv("ZELTO_VOICE_UNDERRUN_LOG", PathOf("underruns").c_str(), 1);
    WriteWave(PathOf("tone.wav"), Sine(440, 1.0, 8000));
    auto engine = MakeEngine();
    ASSERT_EQ(engine->OpenPlayback(nullptr), EAudioResult::Ok);
    unsetenv("ZELTO_VOICE_UNDERRUN_LOG");
    EXPECT_TRUE(WaitUntil(empty, 5000)) << "an idle stream rests";
    // Decided at the first rest: nothing has played yet, so no starved writer can have
    // underrun. Later, on a busy machine, a real underrun while the tone plays is possible.
    EXPECT_FALSE(std::filesystem::exists(PathOf("underruns")) &&
                 std::filesystem::file_size(PathOf("underruns")) > 0)
        << "resting is no underrun";
    const auto recorder = StartRecordingTheSpeaker();
    ASSERT_TRUE(recorder);
    ASSERT_EQ(engine->PlayWaveFile(PathOf("tone.wav")), EAudioResult::Ok);
    EXPECT_TRUE(WaitUntilHeardOut());
    EXPECT_TRUE(WaitUntil(empty, 5000)) << "the stream rests again once the wave has played";
    EXPECT_FALSE(engine->PlaybackFailing());
    engine->ClosePlayback();
    EXPECT_TRUE(PulseServer::StopTool(*recorder));
    const auto heard = TrimQuiet(ReadWave(PathOf("heard.wav")));
    EXPECT_GT(heard.size(), static_cast<size_t>(kRate * 95 / 100)) << "the wave is played whole";
    EXPECT_GT(SteadyToneAmplitude(heard, 440), 4000);
}

// A listening client must leave the microphone alone: no record stream while the input is off.
TEST_F(PulseAudioTest, MicrophoneIsHeldOnlyWhileTheInputIsOn) {
    auto engine = MakeEngine();
    engine->SetInputDeactivated(true);
    ASSERT_EQ(engine->OpenPlayback(("file:" + PathOf("clock.wav")).c_str()), EAudioResult::Ok);
    ASSERT_EQ(engine->OpenCapture(nullptr), EAudioResult::Ok);
    EXPECT_TRUE(WaitWhileTheEnginePlays(PathOf("clock.wav"), 300));
    EXPECT_EQ(m_Pulse.Count("source-outputs"), 0);
    engine->SetInputDeactivated(false);
    // The stream comes typically within 100 ms of the switch.
    EXPECT_TRUE(WaitUntil([&] { return m_Pulse.Count("source-outputs") == 1; }, 10000, 20));
    engine->CloseCapture();
}

TEST_F(PulseAudioTest, MissingDeviceNameFailsTheOpen) {
    auto engine = MakeEngine();
    EXPECT_EQ(engine->OpenCapture("pulse:no_such_source"), EAudioResult::NoCaptureDevice);
    EXPECT_EQ(engine->OpenPlayback("pulse:no_such_sink"), EAudioResult::NoPlaybackDevice);
}

// A reader that stalls (a busy machine) goes on with what the microphone hears now, not with the
// backlog: a tone that ended during the stall is not read afterwards.
TEST_F(PulseAudioTest, StalledReaderGoesOnWithTheNewestSound) {
    auto device = CPulseCaptureDevice::Open("", kBlock);
    ASSERT_TRUE(device);
    const auto player = PlayIntoMicrophone(Concat({Sine(440, 0.5, 8000), Silence(4.0)}));
    ASSERT_TRUE(player);
    std::vector<int16_t> block(kBlock);
    // The player's start is typically heard within half a second.
    bool toneHeard = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!toneHeard && std::chrono::steady_clock::now() < giveUp) {
        ASSERT_TRUE(device->Read(block.data(), block.size()));
        toneHeard = Rms(block) > 1000;
    }
    ASSERT_TRUE(toneHeard);
    std::this_thread::sleep_for(1500ms);  // the stall, three times the tone's length
    ASSERT_TRUE(device->Read(block.data(), block.size()));
    EXPECT_LT(Rms(block), 100) << "the block read after the stall is old";
    PulseServer::StopTool(*player);
}

// A sound server that stops answering fails the device (the engine then reopens it) instead of
// holding the capture thread forever.
TEST_F(PulseAudioTest, StoppedSoundServerFailsTheRead) {
    auto device = CPulseCaptureDevice::Open("", kBlock);
    ASSERT_TRUE(device);
    const auto player = PlayIntoMicrophone(Sine(440, 10.0, 8000));
    ASSERT_TRUE(player);
    std::vector<int16_t> block(kBlock);
    ASSERT_TRUE(device->Read(block.data(), block.size()));
    ASSERT_EQ(kill(m_Pulse.Pid(), SIGSTOP), 0);
    // What was on its way before the stop is still read (a few blocks), then a read fails.
    bool failed = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!failed && std::chrono::steady_clock::now() < giveUp)
        failed = !device->Read(block.data(), block.size());
    kill(m_Pulse.Pid(), SIGCONT);
    EXPECT_TRUE(failed);
    PulseServer::StopTool(*player);
}
