// What the Pulse devices share: the name our streams go by, and how far a context or a stream
// has come.
#pragma once

#include <pulse/context.h>
#include <pulse/stream.h>

namespace voicesdk {

// The name under which the sound server, and the desktop's volume controls, show our streams.
inline constexpr const char* kPulseClientName = "Zelto Auction";

enum class EPulseReadiness { kWaiting, kReady, kFailed };

EPulseReadiness PulseContextReadiness(pa_context* context);
// Failed also when its context has failed.
EPulseReadiness PulseStreamReadiness(pa_context* context, pa_stream* stream);

}  // namespace voicesdk
