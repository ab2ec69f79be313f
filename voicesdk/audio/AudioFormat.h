// The one sample format used inside the audio engine and on the wire.
#pragma once

#include <cstddef>

namespace voicesdk {

namespace AudioFormat {
constexpr int kSampleRate = 48000;
constexpr size_t kSamplesPer10Ms = kSampleRate / 100;
// The longest Opus packet covers 120 ms.
constexpr size_t kMaxPacketSamples = kSamplesPer10Ms * 12;
}  // namespace AudioFormat

}  // namespace voicesdk
