// Opening a PulseAudio simple-API stream in the engine's format, shared by the Pulse devices.
#pragma once

#include <pulse/simple.h>

#include <cstddef>
#include <string>

// The name under which the sound server, and the desktop's volume controls, show our streams.
inline constexpr const char* kPulseClientName = "Zelto Auction";

// Returns nullptr on failure. The buffer sizes keep latency near a few blocks.
pa_simple* OpenPulseStream(pa_stream_direction_t direction, const std::string& device,
                           size_t blockSamples);
