// What the Pulse devices share: the name our streams go by, and the microphone's simple-API
// record stream in the engine's format (playback uses the asynchronous API, paced by the server).
#pragma once

#include <pulse/simple.h>

#include <cstddef>
#include <string>

namespace voicesdk {

// The name under which the sound server, and the desktop's volume controls, show our streams.
inline constexpr const char* kPulseClientName = "Zelto Auction";

// A record stream delivering one block per fragment; nullptr on failure.
pa_simple* OpenPulseRecordStream(const std::string& device, size_t blockSamples);

}  // namespace voicesdk
