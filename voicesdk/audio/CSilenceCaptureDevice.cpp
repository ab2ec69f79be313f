/*
 * Hands out zero samples, with the pacer's wait before each block setting the caller's speed as a
 * microphone would.
 */
#include "voicesdk/audio/CSilenceCaptureDevice.h"

#include <algorithm>

#include "voicesdk/audio/AudioFormat.h"

namespace voicesdk {

CSilenceCaptureDevice::CSilenceCaptureDevice() : m_Pacer(AudioFormat::kSampleRate) {}

bool CSilenceCaptureDevice::Read(int16_t* samples, size_t count) {
    m_Pacer.WaitFor(count);
    std::fill(samples, samples + count, int16_t{0});
    return true;
}

}  // namespace voicesdk
