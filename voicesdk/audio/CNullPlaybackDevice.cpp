/*
 * Accepts and discards every block, while the pacer, set to the sample rate, makes WaitForRoom
 * last in real time.
 */
#include "voicesdk/audio/CNullPlaybackDevice.h"

#include "voicesdk/audio/AudioFormat.h"

namespace voicesdk {

CNullPlaybackDevice::CNullPlaybackDevice() : m_Pacer(AudioFormat::kSampleRate) {}

bool CNullPlaybackDevice::WaitForRoom(size_t count) {
    m_Pacer.WaitFor(count);
    return true;
}

bool CNullPlaybackDevice::Write(const int16_t*, size_t) { return true; }

}  // namespace voicesdk
