// The audio requests in two stages, like the image ones: the first (the
// checks, the read, the decode and the resampling) can run ahead on a batch
// helper, the second (the rest) runs on the calling thread.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

#include "quorvel/gpu/engine/model_handle.h"
#include "quorvel/gpu/models/runners.h"
#include "quorvel/types/audio_detect_overrides.h"
#include "quorvel/types/audio_event_overrides.h"
#include "quorvel/types/audio_results.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/result.h"
#include "runner_stages.h"

namespace quorvel::detect_audio {

template <class Runner>
struct ServesDetectAudio : std::bool_constant<ScoresRecordings<Runner>> {};

// A single audio model's request past its checks, its recording loaded.
using LoadedAudioRequest = requests::StagedRequest<ServesDetectAudio>;

// detect_audio's first stage: the checks, then the runner's load.
Result<LoadedAudioRequest> load_for_detect_audio(const ModelHandle& handle, const AudioInput& input,
                                                 const AudioDetectOverrides& overrides);

// detect_audio's second stage.
Result<AudioDetectResult> detect_loaded(const LoadedAudioRequest& request, const AudioDetectOverrides& overrides);

}  // namespace quorvel::detect_audio

namespace quorvel::detect_audio_events {

template <class Runner>
struct ServesDetectAudioEvents : std::bool_constant<DetectsAudioEvents<Runner>> {};

// An event detector's request past its checks, its recording loaded.
using LoadedEventRequest = requests::StagedRequest<ServesDetectAudioEvents>;

// detect_audio_events' first stage: the checks, then the detector's load.
Result<LoadedEventRequest> load_for_detect_audio_events(const ModelHandle& handle, const AudioInput& input);

// detect_audio_events' second stage.
Result<AudioEventResult> detect_loaded(const LoadedEventRequest& request, const AudioEventOverrides& overrides);

}  // namespace quorvel::detect_audio_events
