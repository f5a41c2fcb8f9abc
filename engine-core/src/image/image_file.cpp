#include "quorvel/core/image/image_file.h"

#include <array>

#include "quorvel/core/image/decode_limit.h"
#include "quorvel/core/image/image_decode.h"
#include "quorvel/core/image/jpeg_completeness.h"

namespace quorvel::image {
namespace {

// The first bytes that decide whether a decoder reads on: a PNG's signature
// is the longest.
constexpr std::size_t kLeadBytes = 8;

// Whether some decoder reads past the first bytes of a file: libjpeg past a
// start-of-image marker, libpng past its signature. Every other lead is
// refused by every decoder from those bytes alone.
bool could_begin_an_image(std::span<const std::uint8_t> lead) {
  const bool jpeg = lead.size() >= 2 && lead[0] == 0xFF && lead[1] == 0xD8;
  return jpeg || sniff_format(lead) == ImageFormat::Png;
}

// A file that reports its length is read whole (at most the limit). One
// that reports none (/proc) may give without end, so its first bytes are
// read first: when they begin no image they are all the decoders get, since
// no decoder reads past them, and the file gets the refusal a short file
// that holds them gets.
Result<std::vector<std::uint8_t>> read_worth_decoding(const ReadableFile& file) {
  QUORVEL_TRY(const std::uint64_t length, file.size());
  if (length > 0) return file.read_to_end(kLargestImageFileBytes);
  std::array<std::uint8_t, kLeadBytes> lead{};
  std::size_t filled = 0;
  while (filled < lead.size()) {
    QUORVEL_TRY(
        const std::size_t count,
        file.read_some_within(kLargestImageFileBytes, filled, std::as_writable_bytes(std::span(lead).subspan(filled))));
    if (count == 0) break;
    filled += count;
  }
  std::vector<std::uint8_t> read(lead.begin(), lead.begin() + static_cast<std::ptrdiff_t>(filled));
  if (filled < lead.size() || !could_begin_an_image(read)) return read;
  return file.read_to_end(kLargestImageFileBytes, std::move(read));
}

}  // namespace

Result<std::vector<std::uint8_t>> read_image_contents(const ReadableFile& file, const std::filesystem::path& path,
                                                      std::string_view log_target) {
  QUORVEL_TRY(std::vector<std::uint8_t> contents, read_worth_decoding(file));
  warn_if_jpeg_ends_early(path, contents, log_target);
  return contents;
}

Result<std::vector<std::uint8_t>> read_image_file(const std::filesystem::path& path, std::string_view log_target) {
  QUORVEL_TRY(const ReadableFile file, ReadableFile::open(path));
  return read_image_contents(file, path, log_target);
}

}  // namespace quorvel::image
