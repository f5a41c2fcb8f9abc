// Any image input (file, encoded bytes, raw pixels) to an RGB image in host memory.
#pragma once

#include <filesystem>

#include "quorvel/core/image/image.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/result.h"

namespace quorvel::preprocess {

// Encoded bytes are decoded by content; a path's file by its extension (its
// metadata must be readable, else "Image file not found: {}"); raw pixels are
// checked ("Invalid stride: ...", then a buffer of stride × height bytes) and
// repacked to RGB, alpha dropped. A raw width or height of 0 gives an empty
// image. Decoding failures are the "Failed to decode image: {}" kind. No
// orientation tag is applied.
Result<RgbImage> decode_to_rgb(const ImageInput& input);

// An image file decoded by its extension as `decode_to_rgb` does, keeping a
// PNG's alpha (opaque pixels get 255).
Result<RgbaImage> decode_file_to_rgba(const std::filesystem::path& path);

}  // namespace quorvel::preprocess
