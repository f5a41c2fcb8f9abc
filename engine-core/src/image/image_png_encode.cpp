// PNG encoding through libpng's write API into memory, row by row from the
// picture: no table of row pointers. The stop scope is asked before every row
// and whenever libpng hands over compressed bytes, so that a wide row's
// compression is not one unchecked stretch.
#include <png.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "png_guard.h"
#include "quorvel/core/image/image_encode.h"
#include "quorvel/types/allocation.h"
#include "quorvel/types/checked_blocks.h"

namespace quorvel::image {
namespace {

// Compressed bytes are kept in pieces of this size and joined once the
// image is encoded: one buffer grown as they come would copy itself whole
// at each doubling, a stretch as long as the output without an ask.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// The encoded bytes, where a failure to grow them is noted, and whether a
// stop ended the encoding.
struct PngOutput {
  std::vector<std::vector<std::uint8_t>> pieces;
  std::uint64_t size = 0;
  PngFailure* failure;
  bool stopped = false;
};

// Appends without letting an exception reach libpng's C frames.
bool append_bytes(PngOutput& output, png_bytep data, std::size_t length) noexcept {
  try {
    while (length > 0) {
      if (output.pieces.empty() || output.pieces.back().size() == kPieceBytes) {
        output.pieces.push_back(reserved_vector<std::uint8_t>(kPieceBytes));
      }
      std::vector<std::uint8_t>& piece = output.pieces.back();
      const std::size_t taken = std::min(length, kPieceBytes - piece.size());
      piece.insert(piece.end(), data, data + taken);
      data += taken;
      length -= taken;
      output.size += taken;
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

void append_to_output(png_structp png, png_bytep data, std::size_t length) {
  auto* output = static_cast<PngOutput*>(png_get_io_ptr(png));
  if (stop_requested()) {
    output->stopped = true;
    png_error(png, "stopped");
  }
  if (append_bytes(*output, data, length)) return;
  output->failure->unallocated_bytes = output->size + length;
  png_error(png, "Out of memory");
}

// The pieces in one buffer, a checked piece at a time.
Result<std::vector<std::uint8_t>> joined(const PngOutput& output) {
  std::vector<std::uint8_t> bytes = reserved_vector<std::uint8_t>(output.size);
  if (auto copied = for_each_checked_block(output.pieces.size(), 1,
                                           [&](std::size_t first, std::size_t) {
                                             const std::vector<std::uint8_t>& piece = output.pieces[first];
                                             bytes.insert(bytes.end(), piece.begin(), piece.end());
                                           });
      !copied) {
    return std::move(copied).error();
  }
  return bytes;
}

void flush_nothing(png_structp) {}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
  PngFailure failure;
  const PngStructs<PngDirection::Write> writer(failure);
  if (!writer.created()) return QuorvelEngineError::message("could not create the PNG encoder");
  png_structp png = writer.png();
  png_infop info = writer.info();

  PngOutput output{{}, 0, &failure};
  png_set_write_fn(png, &output, append_to_output, flush_nothing);
  const bool written = run_guarded(png, [&] {
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < image.height; ++y) {
      if (stop_requested()) {
        output.stopped = true;
        return;
      }
      png_write_row(png, image.pixels.data() + image.offset(0, y));
    }
    png_write_end(png, nullptr);
  });
  if (output.stopped) return stopped_error();
  if (!written && failure.unallocated_bytes) throw AllocationFailure(*failure.unallocated_bytes);
  if (!written) return QuorvelEngineError::message(std::string(failure.message.data()));
  return joined(output);
}

}  // namespace quorvel::image
