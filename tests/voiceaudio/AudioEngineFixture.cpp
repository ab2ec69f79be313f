/*
 * Builds engines, captures and mixers whose callbacks append to two shared lists, one of encoded
 * frames and one of talk changes. Those callbacks can arrive on the audio threads while a test
 * reads the lists, so one mutex guards both. Tests feed packets in at a talker's pace, then poll
 * the copies or the recorded wave.
 */
#include "AudioEngineFixture.h"

#include <stdlib.h>

#include <thread>

#include "WaitUntil.h"

using namespace voicesdk;

void AudioEngineFixture::SetUp() {
    m_pTemp = std::make_unique<TempFolder>("zelto-voiceaudio-");
    // A fatal failure here makes GoogleTest skip the test body, so no test runs with an empty
    // m_Dir.
    ASSERT_FALSE(m_pTemp->Path().empty());
    m_Dir = m_pTemp->Path();
}

void AudioEngineFixture::TearDown() { m_pTemp.reset(); }

void AudioEngineFixture::RecordFrame(const uint8_t* data, size_t size, bool terminator) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Copies the bytes, so the record doesn't depend on the callback's buffer afterwards.
    m_Sent.push_back({{data, data + size}, terminator});
}

void AudioEngineFixture::RecordTalk(uint32_t session, bool talking) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_TalkEvents.emplace_back(session, talking);
}

std::unique_ptr<CAudioEngine> AudioEngineFixture::MakeEngine() {
    CAudioEngine::SCallbacks cb;
    // The lambda holds a bare `this`: the engine must be destroyed before the fixture, as a local
    // in a test body is.
    cb.onEncodedFrame = [this](const uint8_t* d, size_t n, bool term) { RecordFrame(d, n, term); };
    cb.onTalkStatus = [this](uint32_t session, bool talking) { RecordTalk(session, talking); };
    auto engine = std::make_unique<CAudioEngine>(cb);
    // An engine starts with its input off; most cases here talk.
    engine->SetInputDeactivated(false);
    return engine;
}

std::unique_ptr<CAudioCapture> AudioEngineFixture::MakeCapture() {
    CAudioCapture::SCallbacks cb;
    cb.onEncodedFrame = [this](const uint8_t* d, size_t n, bool term) { RecordFrame(d, n, term); };
    auto capture = std::make_unique<CAudioCapture>(cb);
    capture->SetInputDeactivated(false);
    return capture;
}

std::unique_ptr<CAudioMixer> AudioEngineFixture::MakeMixer() {
    CAudioMixer::SCallbacks cb;
    cb.onTalkStatus = [this](uint32_t session, bool talking) { RecordTalk(session, talking); };
    return std::make_unique<CAudioMixer>(cb);
}

void AudioEngineFixture::Speak(CAudioEngine& engine, uint32_t session,
                               const std::vector<AudioTest::Packet>& packets,
                               uint64_t firstSequence) {
    const int frameMs = engine.FrameMs();
    uint64_t sequence = firstSequence;
    for (const auto& p : packets) {
        engine.OnVoicePacket(session, sequence, p.data.data(), p.data.size(), p.terminator);
        // Sequence numbers count 10 ms units, not packets: with 20 ms frames they run 1, 3, 5.
        sequence += static_cast<uint64_t>(frameMs / 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(frameMs));
    }
}

bool AudioEngineFixture::WaitWhileTheEnginePlays(const std::string& path, int ms) {
    // Measured first, so audio already recorded doesn't count towards the window.
    const size_t before = AudioTest::ReadWave(path).size();
    const size_t samples = static_cast<size_t>(AudioTest::kRate / 1000 * ms);
    return WaitUntil([&] { return AudioTest::ReadWave(path).size() >= before + samples; }, 30000,
                     20);
}

std::vector<AudioTest::Packet> AudioEngineFixture::Sent() {
    // The copy is made under the lock, so callers can iterate while frames still arrive.
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Sent;
}

std::vector<std::pair<uint32_t, bool>> AudioEngineFixture::TalkEvents() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_TalkEvents;
}
