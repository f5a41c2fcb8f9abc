// What the first stage of an image request leaves for its second: the image
// read and decoded into device memory or, for runners that can, the model's
// input prepared from it, and when each step of the first stage ended. The
// second stage may run later and on another thread; a request's processing
// time is the work of its two stages, never the wait between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "quorvel/gpu/decode/gpu_rgb_image.h"
#include "quorvel/gpu/models/prepared_tensor.h"
#include "quorvel/gpu/models/runner_support.h"
#include "quorvel/types/inputs.h"

namespace quorvel::models {

struct DecodedImage {
  // The decoded pixels, kept only when the second stage reads them: a runner
  // whose first stage prepares the model input lets them go there, so that an
  // image waiting in a batch holds its small input rather than its pixels.
  std::optional<GpuRgbImage> image;
  std::uint32_t width;           // of the decoded image
  std::uint32_t height;          // of the decoded image
  const ImageInput* input;       // the request's image, which outlives the request
  Clock::time_point start;       // the first stage's entry
  Clock::time_point bytes_read;  // the file read (nothing to read for bytes and pixels)
  Clock::time_point decoded;     // the image in device memory
  // Set by runners whose first stage also prepares the model's input (a
  // detector's letterbox or resize, a classifier's resize or crop), so that a
  // batch overlaps that work with the run of the image before too.
  std::optional<PreparedTensor> model_input = std::nullopt;
  Clock::time_point prepared = {};  // model_input ready: then the first stage's end

  // The decoded image with its pixels, kept for the second stage.
  static DecodedImage keeping(GpuRgbImage image, const ImageInput& input, Clock::time_point start,
                              Clock::time_point bytes_read);
  // The prepared model input of an image whose pixels are let go.
  static DecodedImage prepared_from(const GpuRgbImage& image, PreparedTensor model_input, const ImageInput& input,
                                    Clock::time_point start, Clock::time_point bytes_read, Clock::time_point decoded);

  // When the first stage ended.
  Clock::time_point first_stage_end() const { return model_input ? prepared : decoded; }

  // The first stage's milliseconds plus those since `second_stage_start`.
  float processing_ms(Clock::time_point second_stage_start) const;

  // The device memory the first stage held at once: the decoded pixels and
  // the model input.
  std::size_t peak_bytes() const;
  // The device memory held now: the pixels when kept, and the model input.
  std::size_t held_bytes() const;
};

}  // namespace quorvel::models
