// Boxes from letterboxed model input back to the source image.
#pragma once

#include <optional>
#include <string_view>

#include "quorvel/core/postprocess/preprocess_meta.h"
#include "quorvel/types/result.h"
#include "quorvel/types/vision_results.h"

namespace quorvel::postprocess {

// A box mapped out of the letterbox.
struct LetterboxBox {
  BBox normalized;  // clamped to [0, 1] of the source image
  BBox pixel;       // source-image pixels, neither clipped nor clamped

  friend bool operator==(const LetterboxBox&, const LetterboxBox&) = default;
};

// Checks that the metadata describes a usable letterbox: non-zero sizes, a
// finite positive scale and finite padding ("ONNX Runtime error: {}" kind).
Result<void> validate_preprocess_meta(const PreprocessMeta& meta);

// Maps the corner box (x1, y1, x2, y2) in model-input pixels. Returns nothing
// when the box lies wholly in the padding. Fails with the "ONNX Runtime
// error: {}" kind, the text starting with `method`, for non-finite, empty or
// wholly outside boxes and for boxes that are empty once normalised.
// Precondition: `meta` passed validate_preprocess_meta.
Result<std::optional<LetterboxBox>> map_letterbox_box(const BBox& model_box, const PreprocessMeta& meta,
                                                      std::string_view method);

}  // namespace quorvel::postprocess
