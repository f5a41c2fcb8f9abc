// The geometry of one letterbox step, formed by the preprocessing caller and
// read by the decoders that map boxes back to the source image.
#pragma once

#include <cstdint>

namespace quorvel {

struct PreprocessMeta {
  std::uint32_t orig_w = 0;   // source image width
  std::uint32_t orig_h = 0;   // source image height
  std::uint32_t input_w = 0;  // model input (canvas) width
  std::uint32_t input_h = 0;  // model input (canvas) height
  float scale = 0;            // canvas pixels per source pixel
  float pad_x = 0;            // left border in canvas pixels
  float pad_y = 0;            // top border in canvas pixels

  friend bool operator==(const PreprocessMeta&, const PreprocessMeta&) = default;
};

}  // namespace quorvel
