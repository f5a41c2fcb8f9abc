// The whole "resize_crop" preprocessing on the host: optional centred square
// pre-crop, resize with any interpolation, optional centre crop.
#pragma once

#include "quorvel/core/image/image.h"
#include "quorvel/types/manifest/image_settings.h"
#include "quorvel/types/result.h"
#include "quorvel/types/vision_results.h"

namespace quorvel::preprocess {

// An image of exactly `input_size`. An empty source fails with the "Failed to
// decode image: {}" kind; settings that cannot give the input size (a zero
// size, a resize smaller than the centre crop, or a different size without a
// centre crop) fail with the "Invalid manifest: {}" kind.
Result<RgbImage> resize_crop_rgb(const RgbImage& source, ImageSize input_size, const ResizeCropConfig& settings,
                                 Interpolation interpolation);

}  // namespace quorvel::preprocess
