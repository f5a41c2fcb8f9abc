/*
 * Maps a box from model-input pixels back to the original image by undoing the letterbox padding
 * and scale. The result is a pixel box and a normalized one, an empty optional for a box lying
 * only in the padding, or an error for an unusable box. validate_preprocess_meta must have passed
 * first, because the mapping divides by the scale and the original size without checking them
 * again.
 */
#include "quorvel/core/postprocess/letterbox_mapping.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "quorvel/types/float_text.h"

namespace quorvel::postprocess {
namespace {

QuorvelEngineError degenerate_box_error(std::string_view method) {
  return QuorvelEngineError::ort(std::string(method) + " output contains degenerate normalized boxes");
}

bool is_finite_box(const BBox& box) {
  return std::isfinite(box.x_min) && std::isfinite(box.y_min) && std::isfinite(box.x_max) && std::isfinite(box.y_max);
}

// Equal edges count as empty. NaN edges would compare false and look non-empty, so finiteness has
// to be tested first.
bool is_empty_box(const BBox& box) { return box.x_max <= box.x_min || box.y_max <= box.y_min; }

// True when the (clipped) box has no overlap with the image region
// [pad, pad + scale × size] on either axis.
bool lies_in_padding(const BBox& clipped, const PreprocessMeta& meta) {
  // The image's far edges in model-input pixels. With scale 0.5, height 720 and pad_y 140 the
  // bottom is 500, so a box spanning y 510 to 600 lies in the padding.
  const float image_right = meta.scale * static_cast<float>(meta.orig_w) + meta.pad_x;
  const float image_bottom = meta.scale * static_cast<float>(meta.orig_h) + meta.pad_y;
  return std::max(clipped.x_min, meta.pad_x) >= std::min(clipped.x_max, image_right) ||
         std::max(clipped.y_min, meta.pad_y) >= std::min(clipped.y_max, image_bottom);
}

float clamp_unit(float value) { return std::clamp(value, 0.0f, 1.0f); }

}  // namespace

Result<void> validate_preprocess_meta(const PreprocessMeta& meta) {
  if (meta.orig_w == 0 || meta.orig_h == 0) {
    return QuorvelEngineError::ort("preprocess metadata has zero original dimensions: " + std::to_string(meta.orig_w) +
                                   "x" + std::to_string(meta.orig_h));
  }
  if (meta.input_w == 0 || meta.input_h == 0) {
    return QuorvelEngineError::ort("preprocess metadata has zero input dimensions: " + std::to_string(meta.input_w) +
                                   "x" + std::to_string(meta.input_h));
  }
  // The scale is a divisor in the mapping, so zero is refused, and a negative one would swap the
  // box edges.
  if (!std::isfinite(meta.scale) || !(meta.scale > 0.0f)) {
    return QuorvelEngineError::ort("preprocess metadata scale must be finite and positive, got " +
                                   display_float(meta.scale));
  }
  if (!std::isfinite(meta.pad_x) || !std::isfinite(meta.pad_y)) {
    return QuorvelEngineError::ort("preprocess metadata padding must be finite, got (" + display_float(meta.pad_x) +
                                   ", " + display_float(meta.pad_y) + ")");
  }
  return ok();
}

Result<std::optional<LetterboxBox>> map_letterbox_box(const BBox& model_box, const PreprocessMeta& meta,
                                                      std::string_view method) {
  if (!is_finite_box(model_box)) {
    return QuorvelEngineError::ort(std::string(method) + " output contains non-finite box coordinates");
  }
  if (is_empty_box(model_box)) return degenerate_box_error(method);

  // Only the model input area counts from here. A box wholly outside it turns inside out, as x 650
  // to 700 becomes 650 to 640 for a width of 640, and is refused as degenerate.
  const BBox clipped{
      .x_min = std::max(model_box.x_min, 0.0f),
      .y_min = std::max(model_box.y_min, 0.0f),
      .x_max = std::min(model_box.x_max, static_cast<float>(meta.input_w)),
      .y_max = std::min(model_box.y_max, static_cast<float>(meta.input_h)),
  };
  if (is_empty_box(clipped)) return degenerate_box_error(method);
  // This has to precede the normalizing: clamping would collapse a padding-only box to zero size,
  // and the caller would get an error instead of a box to skip.
  if (lies_in_padding(clipped, meta)) return std::optional<LetterboxBox>();

  // The pixel box comes from the unclipped box: it may reach outside the image.
  const BBox pixel{
      .x_min = (model_box.x_min - meta.pad_x) / meta.scale,
      .y_min = (model_box.y_min - meta.pad_y) / meta.scale,
      .x_max = (model_box.x_max - meta.pad_x) / meta.scale,
      .y_max = (model_box.y_max - meta.pad_y) / meta.scale,
  };
  const float width = static_cast<float>(meta.orig_w);
  const float height = static_cast<float>(meta.orig_h);
  // Continuing with pad_y 140, scale 0.5 and height 720, a model y of 320 becomes pixel 360 and
  // normalized 0.5. Clamping keeps parts that reach into the padding within [0, 1].
  const BBox normalized{
      .x_min = clamp_unit(pixel.x_min / width),
      .y_min = clamp_unit(pixel.y_min / height),
      .x_max = clamp_unit(pixel.x_max / width),
      .y_max = clamp_unit(pixel.y_max / height),
  };
  // Rounding can still bring the edges of a very thin box together.
  if (is_empty_box(normalized)) return degenerate_box_error(method);
  return std::optional<LetterboxBox>(LetterboxBox{.normalized = normalized, .pixel = pixel});
}

}  // namespace quorvel::postprocess
