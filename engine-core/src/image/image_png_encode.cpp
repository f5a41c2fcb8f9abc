// PNG encoding through libpng's write API into memory, row by row from the
// picture: no table of row pointers. The stop scope is asked before every row
// and whenever libpng hands over compressed bytes, so that a wide row's
// compression is not one unchecked stretch.
#include <png.h>

#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "png_guard.h"
#include "quorvel/core/image/image_encode.h"
#include "quorvel/types/allocation.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel::image {
namespace {

// The encoded bytes, where a failure to grow them is noted, and whether a
// stop ended the encoding.
struct PngOutput {
  std::vector<std::uint8_t> bytes;
  PngFailure* failure;
  bool stopped = false;
};

// Appends without letting an exception reach libpng's C frames.
bool append_bytes(std::vector<std::uint8_t>& bytes, png_bytep data, std::size_t length) noexcept {
  try {
    bytes.insert(bytes.end(), data, data + length);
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
  if (append_bytes(output->bytes, data, length)) return;
  output->failure->unallocated_bytes = std::uint64_t{output->bytes.size()} + length;
  png_error(png, "Out of memory");
}

void flush_nothing(png_structp) {}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
  PngFailure failure;
  const PngStructs<PngDirection::Write> writer(failure);
  if (!writer.created()) return QuorvelEngineError::message("could not create the PNG encoder");
  png_structp png = writer.png();
  png_infop info = writer.info();

  PngOutput output{{}, &failure};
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
  return std::move(output.bytes);
}

}  // namespace quorvel::image
