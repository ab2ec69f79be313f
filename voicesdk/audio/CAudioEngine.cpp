/*
 * Each side moves only its own base part out of cb, so both moves are valid.
 */
#include "voicesdk/audio/CAudioEngine.h"

#include <utility>

namespace voicesdk {

CAudioEngine::CAudioEngine(SCallbacks cb)
    : m_Mixer(std::move(static_cast<CAudioMixer::SCallbacks&>(cb))),
      m_Capture(std::move(static_cast<CAudioCapture::SCallbacks&>(cb))) {}

}  // namespace voicesdk
