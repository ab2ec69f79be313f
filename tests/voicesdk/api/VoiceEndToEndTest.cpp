// Voice from one connection to another through a real murmur, with
// file-backed devices: a talker capturing a sine wave, a listener recording
// what it plays.
#include <filesystem>
#include <memory>
#include <thread>

#include "AudioTestSignals.h"
#include "PulseServer.h"
#include "SdkFixture.h"
#include "TempFolder.h"
#include "ToneSignal.h"
#include "WaitUntil.h"

namespace {

using namespace AudioTest;
using std::chrono::seconds;

class VoiceEndToEnd : public SdkFixture {
protected:
    void SetUp() override {
        // Devices come from the texts below, not from a caller's environment.
        unsetenv("ZELTO_VOICE_CAPTURE");
        unsetenv("ZELTO_VOICE_PLAYBACK");
        SdkFixture::SetUp();
        m_pTemp = std::make_unique<TempFolder>("zelto-voice-");
        ASSERT_FALSE(m_pTemp->Path().empty());
        m_strFolder = m_pTemp->Path();
        WriteWave(m_strFolder + "/talk.wav", Sine(440, 1.0, 8000));
    }
    void TearDown() override {
        SdkFixture::TearDown();
        m_pTemp.reset();
    }

    void SetSwitch(uint64 handler, size_t flag, int value) {
        ASSERT_EQ(ts3client_setClientSelfVariableAsInt(handler, flag, value), ERROR_ok);
        ASSERT_EQ(ts3client_flushClientSelfUpdates(handler, nullptr), ERROR_ok);
    }

    void CarryVoiceThroughDefaultDevices(PulseServer::EKind kind);

    std::unique_ptr<TempFolder> m_pTemp;
    std::string m_strFolder;
};

TEST_F(VoiceEndToEnd, SwitchesDecideWhatTheListenerHears) {
    struct Case {
        const char* name;
        int talkerInputDeactivated;
        int listenerOutputMuted;
        bool heard;
    };
    const Case cases[] = {
        {"open microphone", 0, 0, true},
        {"talker input deactivated", 1, 0, false},
        {"listener output muted", 0, 1, false},
    };
    MurmurServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    for (const Case& c : cases) {
        SdkEvents::Instance().Clear();
        const std::string recording = m_strFolder + "/" + c.name + ".wav";
        const uint64 listener = Connect(server);
        ASSERT_NE(listener, 0u);
        SetSwitch(listener, CLIENT_INPUT_DEACTIVATED, 1);
        SetSwitch(listener, CLIENT_OUTPUT_MUTED, c.listenerOutputMuted);
        ASSERT_EQ(ts3client_openPlaybackDevice(listener, "", ("file:" + recording).c_str()),
                  ERROR_ok);
        ASSERT_TRUE(WaitEstablished(listener)) << c.name;

        const uint64 talker = Connect(server);
        ASSERT_NE(talker, 0u);
        SetSwitch(talker, CLIENT_INPUT_DEACTIVATED, c.talkerInputDeactivated);
        ASSERT_EQ(ts3client_setPreProcessorConfigValue(talker, "vad", "false"), ERROR_ok);
        ASSERT_EQ(ts3client_setPreProcessorConfigValue(talker, "agc", "false"), ERROR_ok);
        ASSERT_EQ(ts3client_openPlaybackDevice(talker, "", "null"), ERROR_ok);
        ASSERT_TRUE(WaitEstablished(talker)) << c.name;
        ASSERT_EQ(WaitForCount(listener, 2), 2) << c.name;
        const std::string source = "file:" + m_strFolder + "/talk.wav";
        anyID talkerId = 0;
        ASSERT_EQ(ts3client_getClientID(talker, &talkerId), ERROR_ok);
        const auto listenerSaw = [&](int status) {
            for (const SdkEvents::STalk& talk : SdkEvents::Instance().Talks())
                if (talk.handler == listener && talk.client == talkerId && talk.status == status)
                    return true;
            return false;
        };
        // The listener's output records in step with its own clock, also while nothing plays:
        // what it has recorded since a moment is how long it has listened since.
        const auto listenedFor = [&](size_t samplesBefore, size_t samples) {
            return WaitUntil([&] { return ReadWave(recording).size() >= samplesBefore + samples; },
                             30000, 50);
        };
        const size_t recordedAtOpen = ReadWave(recording).size();
        ASSERT_EQ(ts3client_openCaptureDevice(talker, "", source.c_str()), ERROR_ok);

        if (c.heard) {
            // A second and a bit of the tone (typically 1.2 s after the open).
            EXPECT_TRUE(WaitUntil(
                [&] { return TrimQuiet(ReadWave(recording)).size() > kRate * 11 / 10; }, 30000, 50))
                << c.name;
        } else if (c.talkerInputDeactivated == 0) {
            // The listener is told of the talker and plays nothing for a second after that.
            EXPECT_TRUE(WaitUntil([&] { return listenerSaw(STATUS_TALKING); }, 30000)) << c.name;
            EXPECT_TRUE(listenedFor(ReadWave(recording).size(), kRate)) << c.name;
        } else {
            // Nothing may come while the listener listens for two seconds after the open.
            EXPECT_TRUE(listenedFor(recordedAtOpen, 2 * kRate)) << c.name;
        }
        ASSERT_EQ(ts3client_closeCaptureDevice(talker), ERROR_ok);
        if (c.talkerInputDeactivated == 0) {
            // The spurt's end reaches the listener (typically within 100 ms).
            EXPECT_TRUE(WaitUntil([&] { return listenerSaw(STATUS_NOT_TALKING); }, 30000))
                << c.name;
        }
        ASSERT_EQ(ts3client_destroyServerConnectionHandler(talker), ERROR_ok);
        ASSERT_EQ(ts3client_destroyServerConnectionHandler(listener),
                  ERROR_ok);  // closes the recording

        const std::vector<int16_t> heard = TrimQuiet(ReadWave(recording));
        if (c.heard) {
            ASSERT_GT(heard.size(), static_cast<size_t>(kRate)) << c.name;
            EXPECT_GT(SteadyToneAmplitude(heard, 440), 4000) << c.name;
            EXPECT_LT(SteadyToneAmplitude(heard, 1000), 400) << c.name;
        } else {
            EXPECT_LT(heard.size(), static_cast<size_t>(kRate / 50)) << c.name;
        }
        // The listener learnt who talked, by the nickname the program gave.
        bool started = false, stopped = false;
        for (const SdkEvents::STalk& talk : SdkEvents::Instance().Talks()) {
            if (talk.handler != listener || talk.client != talkerId) continue;
            EXPECT_EQ(talk.nickname, "client") << c.name;
            started |= talk.status == STATUS_TALKING;
            stopped |= talk.status == STATUS_NOT_TALKING;
        }
        if (c.talkerInputDeactivated == 0) {
            EXPECT_TRUE(started) << c.name;
            EXPECT_TRUE(stopped) << c.name;
        } else {
            EXPECT_FALSE(started) << c.name;
        }
    }
}

// A relay on a second server sends what the talker's feed carries: the listener there hears the
// talker's microphone, and once the feed is closed the relay's capture reports failing.
TEST_F(VoiceEndToEnd, RelayCarriesTheTalkersFeedToAnotherServer) {
    const std::string saved = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
    setenv("XDG_RUNTIME_DIR", m_strFolder.c_str(), 1);
    MurmurServer own, other;
    ASSERT_TRUE(own.Start()) << own.Output();
    ASSERT_TRUE(other.Start()) << other.Output();
    const std::string recording = m_strFolder + "/relayed.wav";
    const uint64 listener = Connect(other);
    SetSwitch(listener, CLIENT_INPUT_DEACTIVATED, 1);
    ASSERT_EQ(ts3client_openPlaybackDevice(listener, "", ("file:" + recording).c_str()), ERROR_ok);
    ASSERT_EQ(ts3client_openVoiceFeed("voice.feed"), ERROR_ok);
    const uint64 relay = Connect(other);
    SetSwitch(relay, CLIENT_INPUT_DEACTIVATED, 0);
    ASSERT_EQ(ts3client_openCaptureFeed(relay, "voice.feed"), ERROR_ok);
    const uint64 talker = Connect(own);
    SetSwitch(talker, CLIENT_INPUT_DEACTIVATED, 0);
    ASSERT_EQ(ts3client_setPreProcessorConfigValue(talker, "vad", "false"), ERROR_ok);
    ASSERT_EQ(ts3client_setPreProcessorConfigValue(talker, "agc", "false"), ERROR_ok);
    for (uint64 handler : {listener, relay, talker}) ASSERT_TRUE(WaitEstablished(handler));
    ASSERT_EQ(WaitForCount(listener, 2), 2);

    const std::string source = "fileonce:" + m_strFolder + "/talk.wav";
    ASSERT_EQ(ts3client_openCaptureDevice(talker, "", source.c_str()), ERROR_ok);
    // Three quarters of a second of the tone at the relay's listener (typically 0.8 s after the
    // open), while the feed runs.
    EXPECT_TRUE(WaitUntil([&] { return TrimQuiet(ReadWave(recording)).size() > kRate * 3 / 4; },
                          30000, 50));
    unsigned int captureError = ERROR_ok, playbackError = ERROR_ok;
    ASSERT_EQ(ts3client_getSoundDeviceErrors(relay, &captureError, &playbackError), ERROR_ok);
    EXPECT_EQ(captureError, ERROR_ok) << "the feed still runs";
    ASSERT_EQ(ts3client_closeVoiceFeed(), ERROR_ok);
    EXPECT_TRUE(WaitUntil(
        [&] {
            ts3client_getSoundDeviceErrors(relay, &captureError, &playbackError);
            return captureError == ERROR_sound_could_not_open_capture_device;
        },
        5000));
    ASSERT_EQ(ts3client_destroyServerConnectionHandler(listener), ERROR_ok);

    const std::vector<int16_t> heard = TrimQuiet(ReadWave(recording));
    ASSERT_GT(heard.size(), static_cast<size_t>(kRate * 3 / 4));
    EXPECT_GT(SteadyToneAmplitude(heard, 440), 4000);
    EXPECT_LT(SteadyToneAmplitude(heard, 1000), 400);
    if (saved.empty())
        unsetenv("XDG_RUNTIME_DIR");
    else
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

// The program's own choice of devices (none given): the sound server's defaults. A
// tone played into the default source reaches the listener's default sink.
void VoiceEndToEnd::CarryVoiceThroughDefaultDevices(PulseServer::EKind kind) {
    const std::string mic = "zelto_mic", speaker = "zelto_speaker";
    PulseServer pulse({mic, speaker}, kind);
    if (!pulse.Start()) GTEST_SKIP() << "no sound server could be started: " << pulse.Output();
    pulse.UseInThisProcess();
    ASSERT_TRUE(pulse.Pactl({"set-default-source", mic + ".monitor"}));
    ASSERT_TRUE(pulse.Pactl({"set-default-sink", speaker}));
    WriteWave(m_strFolder + "/tone.wav", Concat({Sine(440, 1.5, 8000), Silence(0.3)}));
    MurmurServer server;
    ASSERT_TRUE(server.Start()) << server.Output();

    const uint64 listener = Connect(server);
    SetSwitch(listener, CLIENT_INPUT_DEACTIVATED, 1);
    ASSERT_EQ(ts3client_openPlaybackDevice(listener, "", nullptr), ERROR_ok);
    const uint64 talker = Connect(server);
    SetSwitch(talker, CLIENT_INPUT_DEACTIVATED, 0);
    ASSERT_EQ(ts3client_setPreProcessorConfigValue(talker, "vad", "false"), ERROR_ok);
    ASSERT_EQ(ts3client_setPreProcessorConfigValue(talker, "agc", "false"), ERROR_ok);
    ASSERT_EQ(ts3client_openPlaybackDevice(talker, "", "null"), ERROR_ok);
    ASSERT_EQ(ts3client_openCaptureDevice(talker, "", nullptr), ERROR_ok);
    ASSERT_TRUE(WaitEstablished(listener));
    ASSERT_TRUE(WaitEstablished(talker));
    ASSERT_EQ(WaitForCount(listener, 2), 2);

    const std::string heardPath = m_strFolder + "/heard.wav";
    const auto recorder = pulse.StartRecorder(speaker + ".monitor", heardPath);
    ASSERT_TRUE(recorder);
    EXPECT_TRUE(pulse.Run({"paplay", "--device=" + mic, m_strFolder + "/tone.wav"}));
    // The tone has come through once the recording holds it and 200 ms of quiet after it
    // (typically within a second of the player's end).
    EXPECT_TRUE(WaitUntil([&] { return PlayedOut(tone_signal::ReadWaveSamples(heardPath), 200); },
                          30000, 50));
    ASSERT_EQ(ts3client_destroyServerConnectionHandler(talker), ERROR_ok);
    ASSERT_EQ(ts3client_destroyServerConnectionHandler(listener), ERROR_ok);
    EXPECT_TRUE(PulseServer::StopTool(*recorder));

    const std::vector<int16_t> heard = TrimQuiet(ReadWave(heardPath));
    EXPECT_GT(heard.size(), static_cast<size_t>(kRate));
    EXPECT_GT(SteadyToneAmplitude(heard, 440), 3000);
    EXPECT_LT(SteadyToneAmplitude(heard, 1000), 400);
}

TEST_F(VoiceEndToEnd, DefaultPulseAudioDevicesCarryTheVoice) {
    CarryVoiceThroughDefaultDevices(PulseServer::EKind::PulseAudio);
}

// Current desktops serve the same protocol from PipeWire.
TEST_F(VoiceEndToEnd, DefaultPipeWireDevicesCarryTheVoice) {
    CarryVoiceThroughDefaultDevices(PulseServer::EKind::PipeWire);
}

}  // namespace
