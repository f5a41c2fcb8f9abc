// Reading an image file whole, the one way every road does it: at most
// kLargestImageFileBytes, a file that reports no length only as far as its
// first bytes could begin an image, and a JPEG cut short warned about.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "quorvel/types/readable_file.h"
#include "quorvel/types/result.h"

namespace quorvel::image {

// The log target of the host roads (visualize, day_night, the host decode of
// inputs), on which their JPEGs that end early are warned about.
inline constexpr std::string_view kHostImageLogTarget = "quorvel_engine_core::preprocess";

// The contents of `file`, opened from `path`: ReadableFile::read_to_end with
// the image file limit (its errors). A file that reports no length (/proc)
// is read past its first 8 bytes only when they could begin a JPEG or a PNG;
// otherwise they are its contents, which every decoder refuses as it would
// the whole. A JPEG among them that ends before its end-of-image marker gets
// a warning on `log_target` naming `path`.
Result<std::vector<std::uint8_t>> read_image_contents(const ReadableFile& file, const std::filesystem::path& path,
                                                      std::string_view log_target);

// ReadableFile::open of `path`, then read_image_contents, with their errors.
Result<std::vector<std::uint8_t>> read_image_file(const std::filesystem::path& path, std::string_view log_target);

}  // namespace quorvel::image
