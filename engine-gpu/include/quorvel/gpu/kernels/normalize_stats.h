// Per-channel normalisation statistics of the preprocessing kernels, in the
// 0..1 pixel scale: a value v becomes (v / 255 − mean) / std.
#pragma once

#include <array>

namespace quorvel {

struct NormalizeStats {
  std::array<float, 3> mean;  // R, G, B
  std::array<float, 3> std;   // R, G, B

  // True only for means of exactly 0 and standard deviations of exactly 1:
  // the kernels then compute v / 255 alone.
  bool is_unit() const;

  friend bool operator==(const NormalizeStats&, const NormalizeStats&) = default;
};

// The statistics of the manifest normalisations "unit" and "imagenet".
inline constexpr NormalizeStats kUnitStats{{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};
inline constexpr NormalizeStats kImagenetStats{{0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f}};

}  // namespace quorvel
