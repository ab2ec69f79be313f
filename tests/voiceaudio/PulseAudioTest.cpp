// The audio engine on a real PulseAudio server: a tone played into one null sink reaches the
// engine through the default source (that sink's monitor), goes through the encoder and decoder,
// and comes out of the default sink, another null sink whose monitor is recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "AudioEngineFixture.h"
#include "PulseServer.h"
#include "ts3client.h"

using namespace AudioTest;
using namespace std::chrono_literals;
using namespace voicesdk;

namespace {
constexpr const char* kMicSink = "zelto_mic";
constexpr const char* kSpeakerSink = "zelto_speaker";

// Our clients among the server's record streams.
int RecordStreamCount(const PulseServer& pulse) {
    const std::string listing = pulse.Folder() + "/tool.log";
    std::filesystem::remove(listing);
    if (!pulse.Pactl({"list", "short", "source-outputs"})) return -1;
    std::ifstream in(listing);
    int lines = 0;
    for (std::string line; std::getline(in, line);) lines += line.empty() ? 0 : 1;
    return lines;
}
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
    ASSERT_EQ(engine->SetPreProcessorValue("vad", "false"), ERROR_ok);
    ASSERT_EQ(engine->SetPreProcessorValue("agc", "false"), ERROR_ok);
    ASSERT_EQ(engine->OpenPlayback(nullptr), ERROR_ok);
    ASSERT_EQ(engine->OpenCapture(nullptr), ERROR_ok);

    const auto recorder = m_Pulse.StartTool(
        {"parecord", "--device=" + std::string(kSpeakerSink) + ".monitor", "--rate=48000",
         "--channels=1", "--format=s16le", "--file-format=wav", PathOf("heard.wav")});
    ASSERT_TRUE(recorder);
    EXPECT_TRUE(m_Pulse.Run({"paplay", "--device=" + std::string(kMicSink), PathOf("tone.wav")}));
    std::this_thread::sleep_for(300ms);
    engine->CloseCapture();
    engine->ClosePlayback();
    EXPECT_TRUE(PulseServer::StopTool(*recorder));

    const auto heard = TrimQuiet(ReadWave(PathOf("heard.wav")));
    EXPECT_GT(heard.size(), static_cast<size_t>(kRate));
    EXPECT_GT(SteadyToneAmplitude(heard, 440), 4000);
    EXPECT_LT(SteadyToneAmplitude(heard, 1000), 300);
}

// A listening client must leave the microphone alone: no record stream while the input is off.
TEST_F(PulseAudioTest, MicrophoneIsHeldOnlyWhileTheInputIsOn) {
    auto engine = MakeEngine();
    engine->SetInputDeactivated(true);
    ASSERT_EQ(engine->OpenCapture(nullptr), ERROR_ok);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(RecordStreamCount(m_Pulse), 0);
    engine->SetInputDeactivated(false);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(RecordStreamCount(m_Pulse), 1);
    engine->CloseCapture();
}

TEST_F(PulseAudioTest, MissingDeviceNameFailsTheOpen) {
    auto engine = MakeEngine();
    EXPECT_EQ(engine->OpenCapture("pulse:no_such_source"),
              ERROR_sound_could_not_open_capture_device);
    EXPECT_EQ(engine->OpenPlayback("pulse:no_such_sink"),
              ERROR_sound_could_not_open_playback_device);
}
