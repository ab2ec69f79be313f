/*
 * Reduces PulseAudio's connection states to three answers: go on, keep waiting or give up.
 */
#include "voicesdk/audio/PulseStream.h"

namespace voicesdk {

EPulseReadiness PulseContextReadiness(pa_context* context) {
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) return EPulseReadiness::kReady;
    return PA_CONTEXT_IS_GOOD(state) ? EPulseReadiness::kWaiting : EPulseReadiness::kFailed;
}

EPulseReadiness PulseStreamReadiness(pa_context* context, pa_stream* stream) {
    if (PulseContextReadiness(context) == EPulseReadiness::kFailed) return EPulseReadiness::kFailed;
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) return EPulseReadiness::kReady;
    // A stream not yet connected is not "good" to PulseAudio and counts as failed, so ask only
    // after the connect call.
    return PA_STREAM_IS_GOOD(state) ? EPulseReadiness::kWaiting : EPulseReadiness::kFailed;
}

}  // namespace voicesdk
