#include "voicesdk/audio/CAudioMixer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "voicesdk/audio/AudioDeviceFactory.h"
#include "voicesdk/audio/AudioFormat.h"
#include "voicesdk/audio/CRealTimePacer.h"
#include "voicesdk/audio/CSpeaker.h"
#include "voicesdk/audio/WaveLoader.h"

namespace voicesdk {

namespace {
constexpr size_t kBlock = AudioFormat::kSamplesPer10Ms;
constexpr double kMinGainDb = -100.0;
constexpr double kMaxGainDb = 40.0;
constexpr auto kReopenInterval = std::chrono::seconds(1);

std::chrono::milliseconds LateFrameWaitFromEnvironment() {
    constexpr long kMostMs = 500;
    const char* env = getenv("ZELTO_VOICE_LATE_FRAME_WAIT_MS");
    if (!env || !*env) return CAudioMixer::kLateFrameWait;
    char* end = nullptr;
    const long ms = strtol(env, &end, 10);
    if (*end != '\0' || ms < 0 || ms > kMostMs) return CAudioMixer::kLateFrameWait;
    return std::chrono::milliseconds(ms);
}

// Parses a whole text as a gain in dB within the accepted range; gives the linear factor.
bool ParseGainDb(const std::string& text, float& linear) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double db = strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(db) || db < kMinGainDb || db > kMaxGainDb) return false;
    linear = static_cast<float>(std::pow(10.0, db / 20.0));
    return true;
}

int16_t Saturate(float v) {
    return static_cast<int16_t>(std::clamp(v, float{std::numeric_limits<int16_t>::min()},
                                           float{std::numeric_limits<int16_t>::max()}));
}
}  // namespace

CAudioMixer::CAudioMixer(SCallbacks cb)
    : m_Callbacks(std::move(cb)), m_LateFrameWait(LateFrameWaitFromEnvironment()) {
    m_MixerThread = std::thread([this] { MixerLoop(); });
}

CAudioMixer::~CAudioMixer() {
    {
        std::lock_guard<std::mutex> lock(m_MixMutex);
        m_bMixerStop = true;
    }
    m_MixWake.notify_all();
    m_MixerThread.join();
    ClosePlayback();
}

EAudioResult CAudioMixer::OpenPlayback(const char* device) {
    const std::string spec = EffectivePlaybackSpec(device);
    bool opened = false;
    {
        const std::unique_lock<std::mutex> lock = LockDeviceAsCaller();
        if (m_pPlayback || !m_strFailedPlaybackSpec.empty()) return EAudioResult::DeviceInUse;
        m_pPlayback = OpenPlaybackDevice(spec, kBlock);
        opened = m_pPlayback != nullptr;
        m_strPlaybackSpec = spec;
        // A sound output that is not there yet (no sound server running) is tried again once
        // a second, as one that broke while playing.
        if (!opened) {
            m_strFailedPlaybackSpec = spec;
            m_LastReopen = std::chrono::steady_clock::now();
        }
        m_bPlaybackFailing = !opened;
    }
    // Taking the mixer's lock orders this wake-up after its check for a device.
    { std::lock_guard<std::mutex> lock(m_MixMutex); }
    m_MixWake.notify_all();
    return opened ? EAudioResult::Ok : EAudioResult::NoPlaybackDevice;
}

// The mixer holds the device lock through each wait for the device and takes it again at once, so
// a plain lock of another thread may lose the race to it for ever (a mutex is not fair). A caller
// says that it waits; the mixer lets it in before its next wait for the device.
std::unique_lock<std::mutex> CAudioMixer::LockDeviceAsCaller() {
    m_nDeviceCallers.fetch_add(1);
    std::unique_lock<std::mutex> lock(m_DeviceMutex);
    m_nDeviceCallers.fetch_sub(1);
    m_DeviceFree.notify_all();
    return lock;
}

void CAudioMixer::ClosePlayback() {
    std::unique_ptr<IAudioPlaybackDevice> closing;
    {
        const std::unique_lock<std::mutex> lock = LockDeviceAsCaller();
        closing = std::move(m_pPlayback);
        m_strFailedPlaybackSpec.clear();
        m_bPlaybackFailing = false;
    }
}

void CAudioMixer::SetOutputMuted(bool muted) { m_bOutputMuted = muted; }

EAudioResult CAudioMixer::SetPlaybackValue(const std::string& ident, const std::string& value) {
    std::atomic<float>* target = ident == "volume_modifier"      ? &m_fVoiceGain
                                 : ident == "volume_factor_wave" ? &m_fWaveGain
                                                                 : nullptr;
    if (!target) return EAudioResult::UnknownPlaybackSetting;
    float linear = 1.0f;
    if (!ParseGainDb(value, linear)) return EAudioResult::BadGain;
    *target = linear;
    return EAudioResult::Ok;
}

EAudioResult CAudioMixer::PlayWaveFile(const std::string& path) {
    SWaveVoice wave;
    const EAudioResult result = WaveLoader::Load(path, wave.samples);
    if (result != EAudioResult::Ok) return result;
    {
        std::lock_guard<std::mutex> lock(m_MixMutex);
        if (m_Waves.size() >= kMaxWaves) return EAudioResult::TooManyWaves;
        m_Waves.push_back(std::move(wave));
    }
    m_MixWake.notify_all();
    return EAudioResult::Ok;
}

bool CAudioMixer::OnVoicePacket(uint32_t session, uint64_t sequence, const uint8_t* data,
                                size_t size, bool terminator) {
    const auto now = CSpeaker::Clock::now();
    std::lock_guard<std::mutex> lock(m_MixMutex);
    auto it = m_Speakers.find(session);
    if (it == m_Speakers.end()) {
        if (m_Speakers.size() >= kMaxSpeakers) return true;  // full: not the packet's fault
        auto speaker = std::make_unique<CSpeaker>(now);
        if (!speaker->IsValid()) return true;
        if (!speaker->Put(sequence, data, size, terminator, now)) return false;
        m_Speakers.emplace(session, std::move(speaker));
        m_PendingEvents.push_back({session, true});
        m_MixWake.notify_all();
        return true;
    }
    const bool valid = it->second->Put(sequence, data, size, terminator, now);
    if (m_bWaitingForLateFrame) m_MixWake.notify_all();
    return valid;
}

void CAudioMixer::RemoveSpeaker(uint32_t session) {
    std::lock_guard<std::mutex> lock(m_MixMutex);
    if (m_Speakers.erase(session) > 0) m_PendingEvents.push_back({session, false});
    m_MixWake.notify_all();
}

void CAudioMixer::MixerLoop() {
    CRealTimePacer idlePacer(AudioFormat::kSampleRate);
    std::vector<int16_t> block(kBlock);
    std::vector<STalkEvent> events;
    while (WaitForSomethingToPlay()) {
        RestDevice(false);
        // The device's demand first, the mix only then: a block waits for nothing once mixed.
        const bool playing = WaitForDevice();
        if (playing) {
            WaitForLateFrames();
        } else {
            idlePacer.WaitFor(kBlock);
        }
        MixBlock(block.data(), events);
        if (playing) WriteBlock(block.data());
        if (m_Callbacks.onTalkStatus) {
            for (const STalkEvent& e : events) m_Callbacks.onTalkStatus(e.session, e.talking);
        }
        events.clear();
    }
}

// False when the mixer is to end. With nothing to play there is no clock to keep: no device, or
// one that rests meanwhile; a device that failed keeps the mixer going, as it is tried again.
bool CAudioMixer::WaitForSomethingToPlay() {
    std::unique_lock<std::mutex> lock(m_MixMutex);
    const auto due = [this] {
        return m_bMixerStop || !m_PendingEvents.empty() || !HasNothingToPlay();
    };
    while (!due()) {
        lock.unlock();
        RestDevice(true);
        lock.lock();
        m_MixWake.wait_for(lock, kReopenInterval, due);
    }
    return !m_bMixerStop;
}

void CAudioMixer::RestDevice(bool resting) {
    std::lock_guard<std::mutex> deviceLock(m_DeviceMutex);
    if (m_pPlayback && m_pPlayback->CanRest() && !m_pPlayback->Rest(resting)) DropFailedPlayback();
}

// The device has asked for the next block: a speaker whose next frame is a little late gets it
// played in its place rather than concealed.
void CAudioMixer::WaitForLateFrames() {
    std::unique_lock<std::mutex> lock(m_MixMutex);
    for (auto& speaker : m_Speakers) speaker.second->BeginTick();
    if (m_LateFrameWait.count() == 0) return;
    m_bWaitingForLateFrame = true;
    m_MixWake.wait_for(lock, m_LateFrameWait,
                       [this] { return m_bMixerStop || !AnySpeakerAwaitsFrame(); });
    m_bWaitingForLateFrame = false;
}

// Called with m_MixMutex held.
bool CAudioMixer::AnySpeakerAwaitsFrame() const {
    return std::any_of(m_Speakers.begin(), m_Speakers.end(),
                       [](const auto& speaker) { return speaker.second->AwaitsDueFrame(); });
}

// Waits until the open device wants the next block; false when there is no device to play on.
bool CAudioMixer::WaitForDevice() {
    std::unique_lock<std::mutex> deviceLock(m_DeviceMutex);
    m_DeviceFree.wait(deviceLock, [this] { return m_nDeviceCallers.load() == 0; });
    ReopenFailedPlayback();
    if (!m_pPlayback) return false;
    if (m_pPlayback->WaitForRoom(kBlock)) return true;
    DropFailedPlayback();
    return false;
}

// Called with m_MixMutex held.
bool CAudioMixer::HasNothingToPlay() {
    if (!m_Speakers.empty() || !m_Waves.empty()) return false;
    std::lock_guard<std::mutex> deviceLock(m_DeviceMutex);
    if (!m_strFailedPlaybackSpec.empty()) return false;
    return !m_pPlayback || m_pPlayback->CanRest();
}

void CAudioMixer::MixBlock(int16_t* out, std::vector<STalkEvent>& events) {
    int32_t voice[kBlock] = {};
    int32_t waves[kBlock] = {};
    {
        std::lock_guard<std::mutex> lock(m_MixMutex);
        events.swap(m_PendingEvents);
        const auto now = CSpeaker::Clock::now();
        for (auto it = m_Speakers.begin(); it != m_Speakers.end();) {
            it->second->MixInto(voice);
            if (it->second->IsFinished(now)) {
                events.push_back({it->first, false});
                it = m_Speakers.erase(it);
            } else {
                ++it;
            }
        }
        for (SWaveVoice& w : m_Waves) {
            const size_t n = std::min(kBlock, w.samples.size() - w.pos);
            for (size_t i = 0; i < n; ++i) waves[i] += w.samples[w.pos + i];
            w.pos += n;
        }
        std::erase_if(m_Waves, [](const SWaveVoice& w) { return w.pos == w.samples.size(); });
    }
    const float voiceGain = m_fVoiceGain, waveGain = m_fWaveGain;
    const bool muted = m_bOutputMuted;
    for (size_t i = 0; i < kBlock; ++i) {
        out[i] = muted ? 0 : Saturate(voice[i] * voiceGain + waves[i] * waveGain);
    }
}

// The device may have been closed or dropped since the wait.
void CAudioMixer::WriteBlock(const int16_t* block) {
    std::lock_guard<std::mutex> deviceLock(m_DeviceMutex);
    if (m_pPlayback && !m_pPlayback->Write(block, kBlock)) DropFailedPlayback();
}

// Called with m_DeviceMutex held. The device broke (a sound server went away): drop it and try it
// again now and then.
void CAudioMixer::DropFailedPlayback() {
    m_pPlayback.reset();
    m_strFailedPlaybackSpec = m_strPlaybackSpec;
    m_LastReopen = std::chrono::steady_clock::now();
    m_bPlaybackFailing = true;
}

// Called with m_DeviceMutex held.
void CAudioMixer::ReopenFailedPlayback() {
    if (m_pPlayback || m_strFailedPlaybackSpec.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_LastReopen < kReopenInterval) return;
    m_LastReopen = now;
    m_pPlayback = OpenPlaybackDevice(m_strFailedPlaybackSpec, kBlock);
    m_bPlaybackFailing = m_pPlayback == nullptr;
}

}  // namespace voicesdk
