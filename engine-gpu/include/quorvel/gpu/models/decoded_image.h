// What the first stage of an image request leaves for its second: the image
// read and decoded into device memory, for runners that can, the model's input
// prepared from it, and when each step of the first stage ended. The second
// stage may run later and on another thread; a request's processing time is
// the work of its two stages, never the wait between them.
#pragma once

#include <optional>

#include "quorvel/gpu/decode/gpu_rgb_image.h"
#include "quorvel/gpu/models/prepared_tensor.h"
#include "quorvel/gpu/models/runner_support.h"
#include "quorvel/types/inputs.h"

namespace quorvel::models {

struct DecodedImage {
  GpuRgbImage image;
  const ImageInput* input;       // the request's image, which outlives the request
  Clock::time_point start;       // the first stage's entry
  Clock::time_point bytes_read;  // the file read (nothing to read for bytes and pixels)
  Clock::time_point decoded;     // the image in device memory
  // Set by runners whose first stage also prepares the model's input (a
  // detector's letterbox or resize), so that a batch overlaps that work with
  // the run of the image before too.
  std::optional<PreparedTensor> model_input = std::nullopt;
  Clock::time_point prepared = {};  // model_input ready: then the first stage's end

  // When the first stage ended.
  Clock::time_point first_stage_end() const { return model_input ? prepared : decoded; }

  // The first stage's milliseconds plus those since `second_stage_start`.
  float processing_ms(Clock::time_point second_stage_start) const;
};

}  // namespace quorvel::models
