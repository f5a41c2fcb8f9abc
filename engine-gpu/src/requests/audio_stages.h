// The audio requests in two stages, like the image ones: the first (the
// checks, the read, the decode and the resampling) can run ahead on a batch
// helper, the second (the rest) runs on the calling thread.
#pragma once

#include <cstddef>
#include <memory>
#include <variant>

#include "quorvel/gpu/engine/loaded_model.h"
#include "quorvel/gpu/engine/model_handle.h"
#include "quorvel/gpu/models/audio/audio_event_model.h"
#include "quorvel/gpu/models/audio/audio_model.h"
#include "quorvel/gpu/models/audio/loaded_recording.h"
#include "quorvel/types/audio_detect_overrides.h"
#include "quorvel/types/audio_event_overrides.h"
#include "quorvel/types/audio_results.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/result.h"

namespace quorvel::detect_audio {

// A single audio model's request past its checks, its recording loaded.
struct LoadedAudioRequest {
  // Keeps the runner alive for the request even if the model is reloaded meanwhile.
  std::shared_ptr<const LoadedModel> model;
  // The mel-spectrogram classifier's first stage, or the raw-waveform classifier's.
  std::variant<AudioModel::LoadedRequest, models::LoadedRecording> loaded;

  std::size_t peak_bytes() const;
  std::size_t held_bytes() const;
};

// detect_audio's first stage: the checks, then the runner's load.
Result<LoadedAudioRequest> load_for_detect_audio(const ModelHandle& handle, const AudioInput& input,
                                                 const AudioDetectOverrides& overrides);

// detect_audio's second stage.
Result<AudioDetectResult> detect_loaded(const LoadedAudioRequest& request, const AudioDetectOverrides& overrides);

}  // namespace quorvel::detect_audio

namespace quorvel::detect_audio_events {

// An event detector's request past its checks, its recording loaded.
struct LoadedEventRequest {
  // Keeps the runner alive for the request even if the model is reloaded meanwhile.
  std::shared_ptr<const LoadedModel> model;
  AudioEventModel::LoadedRequest loaded;

  std::size_t peak_bytes() const { return loaded.peak_bytes(); }
  std::size_t held_bytes() const { return loaded.held_bytes(); }
};

// detect_audio_events' first stage: the checks, then the detector's load.
Result<LoadedEventRequest> load_for_detect_audio_events(const ModelHandle& handle, const AudioInput& input);

// detect_audio_events' second stage.
Result<AudioEventResult> detect_loaded(const LoadedEventRequest& request, const AudioEventOverrides& overrides);

}  // namespace quorvel::detect_audio_events
