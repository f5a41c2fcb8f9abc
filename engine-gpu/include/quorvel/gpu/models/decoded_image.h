// What the first stage of an image request leaves for its second: the image
// read and decoded into device memory, and when each step of the first stage
// ended. The second stage may run later and on another thread; a request's
// processing time is the work of its two stages, never the wait between them.
#pragma once

#include "quorvel/gpu/decode/gpu_rgb_image.h"
#include "quorvel/gpu/models/runner_support.h"
#include "quorvel/types/inputs.h"

namespace quorvel::models {

struct DecodedImage {
  GpuRgbImage image;
  const ImageInput* input;       // the request's image, which outlives the request
  Clock::time_point start;       // the first stage's entry
  Clock::time_point bytes_read;  // the file read (nothing to read for bytes and pixels)
  Clock::time_point decoded;     // the image in device memory: the first stage's end

  // The first stage's milliseconds plus those since `second_stage_start`.
  float processing_ms(Clock::time_point second_stage_start) const;
};

}  // namespace quorvel::models
