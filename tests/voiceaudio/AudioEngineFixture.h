// A private folder, an engine (or only its capture or its mixer) whose callbacks are recorded, and
// a way to play packets into it in real time as a remote speaker would.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "AudioTestSignals.h"
#include "TempFolder.h"
#include "voicesdk/audio/CAudioCapture.h"
#include "voicesdk/audio/CAudioEngine.h"
#include "voicesdk/audio/CAudioMixer.h"

class AudioEngineFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string PathOf(const std::string& name) const { return (m_Dir / name).string(); }
    std::unique_ptr<voicesdk::CAudioEngine> MakeEngine();
    // The engine's two sides alone, recorded as the engine's are; the capture's input is on.
    std::unique_ptr<voicesdk::CAudioCapture> MakeCapture();
    std::unique_ptr<voicesdk::CAudioMixer> MakeMixer();
    // Sends `packets` as speaker `session`, one per frame period.
    void Speak(voicesdk::CAudioEngine& engine, uint32_t session,
               const std::vector<AudioTest::Packet>& packets, uint64_t firstSequence = 1);

    // A window in which something must not happen, timed by the engine's own clock rather than
    // the test's: the engine's file output records silence in step with it while nothing plays,
    // so the wait ends once the output at `path` holds `ms` more than it did at the call
    // (bounded: 30 s, for windows of a second or less).
    static bool WaitWhileTheEnginePlays(const std::string& path, int ms);

    std::vector<AudioTest::Packet> Sent();
    std::vector<std::pair<uint32_t, bool>> TalkEvents();

private:
    void RecordFrame(const uint8_t* data, size_t size, bool terminator);
    void RecordTalk(uint32_t session, bool talking);

    std::unique_ptr<TempFolder> m_pTemp;
    std::filesystem::path m_Dir;
    std::mutex m_Mutex;
    std::vector<AudioTest::Packet> m_Sent;
    std::vector<std::pair<uint32_t, bool>> m_TalkEvents;
};
