// Drawing annotations onto a decoded image: coloured box outlines (or dots
// for overhead detectors) with optional label text in the embedded font.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "quorvel/core/image/image.h"
#include "quorvel/types/model_type.h"
#include "quorvel/viz/bbox_annotation.h"

namespace quorvel::viz {

// Red, green, blue.
using Rgb = std::array<std::uint8_t, 3>;

struct RenderOpts {
  // When present, boxes are first filled with their colour at this opacity.
  std::optional<float> fill_alpha;
  // Colours that replace the built-in ones for exactly matching labels.
  std::unordered_map<std::string, Rgb> label_colors;
  std::uint32_t line_width = 2;
  float min_confidence = 0.0F;
  float dot_min_confidence = 0.0F;
  std::int32_t dot_radius = 4;
  // Print "label 0.88" above (or just inside) outlined boxes.
  bool show_labels = false;
  // Chooses outlines, dots or nothing.
  ModelType model_type = ModelType::Detector;
};

// The annotations drawn in order over `image`, which is returned with every
// drawn pixel opaque. Colours: an exact entry of `label_colors`, else by the
// label lower-cased: blue for car and vehicle, red for human and person,
// green for animal, yellow for the rest. Cannot fail: boxes with a non-finite value
// are skipped and pixels outside the image clipped. Safe on several threads.
RgbaImage render(RgbaImage image, std::span<const BboxAnnotation> annotations, const RenderOpts& options);

}  // namespace quorvel::viz
