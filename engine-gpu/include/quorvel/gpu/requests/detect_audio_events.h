// The event entry point: one recording through a loaded time-frequency event
// detector, after the handle and kind checks.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "quorvel/gpu/engine/model_handle.h"
#include "quorvel/gpu/requests/ahead_limits.h"
#include "quorvel/types/audio_event_overrides.h"
#include "quorvel/types/audio_results.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/result.h"

namespace quorvel::detect_audio_events {

// The events of one recording. Checks, in order: the engine must still exist
// ("Engine has been freed"), the model must be alive ("Model has been
// unloaded"), and it must be a "pcen_spectrogram" / "tf_event_peaks" model
// loaded as the event detector, else "Model '{}' is not a time-frequency
// audio event detector (postprocessing: {}). Use detect_audio_events() only
// with audio event models."; then the detector runs with the overrides and
// the model's labels, and its result or error is returned unchanged.
Result<AudioEventResult> detect_audio_events(const ModelHandle& handle, const AudioInput& input,
                                             const AudioEventOverrides& overrides);

// What a batch does with the outcome of the recording at `index`, on the
// calling thread and in input order; false ends the batch there.
using AudioEventReport = std::function<bool(std::size_t index, Result<AudioEventResult> outcome)>;

// detect_audio_events of each recording in order, reported as it ends, with
// the outcomes and log events of one call after the other on the calling
// thread; the checks and the decode of the next recordings run ahead on
// helper threads within `limits` meanwhile (requests::run_decode_ahead).
void detect_audio_events_each(const ModelHandle& handle, std::span<const AudioInput> recordings,
                              const AudioEventOverrides& overrides, const AudioEventReport& report,
                              const requests::AheadLimits& limits = requests::AheadLimits::for_recordings());

}  // namespace quorvel::detect_audio_events
