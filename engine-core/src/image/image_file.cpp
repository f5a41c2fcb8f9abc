#include "quorvel/core/image/image_file.h"

#include "quorvel/core/image/decode_limit.h"
#include "quorvel/core/image/jpeg_completeness.h"

namespace quorvel::image {

Result<std::vector<std::uint8_t>> read_image_contents(const ReadableFile& file, const std::filesystem::path& path,
                                                      std::string_view log_target) {
  QUORVEL_TRY(std::vector<std::uint8_t> contents, file.read_to_end(kLargestImageFileBytes));
  warn_if_jpeg_ends_early(path, contents, log_target);
  return contents;
}

Result<std::vector<std::uint8_t>> read_image_file(const std::filesystem::path& path, std::string_view log_target) {
  QUORVEL_TRY(const ReadableFile file, ReadableFile::open(path));
  return read_image_contents(file, path, log_target);
}

}  // namespace quorvel::image
