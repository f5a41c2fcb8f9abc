// A recording as the first stage of an audio detection leaves it for the
// rest: decoded, mixed to one channel and resampled to the model's rate.
#pragma once

#include <cstddef>

#include "quorvel/audio/load_audio.h"
#include "quorvel/gpu/models/runner_support.h"

namespace quorvel::models {

struct LoadedRecording {
  audio::LoadedAudio audio;
  FirstStageTime first_stage;

  // The samples held, and as many again at the recording's own rate: what
  // the decode held before the resampling.
  std::size_t peak_bytes() const;
  // The samples held.
  std::size_t held_bytes() const { return audio.samples.size() * sizeof(float); }
};

}  // namespace quorvel::models
