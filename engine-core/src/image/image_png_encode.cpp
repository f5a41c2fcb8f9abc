// PNG encoding through libpng's write API into memory, row by row from the
// picture: no table of row pointers. The stop scope is asked before every row
// and whenever libpng hands over compressed bytes, so that a wide row's
// compression is not one unchecked stretch.
#include <png.h>

#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "encoded_pieces.h"
#include "png_guard.h"
#include "quorvel/core/image/image_encode.h"
#include "quorvel/types/allocation.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel::image {
namespace {

// The encoded bytes, where a failure to grow them is noted, and whether a
// stop ended the encoding.
struct PngOutput {
  EncodedPieces bytes;
  PngFailure* failure;
  bool stopped = false;
};

// Appends without letting an exception reach libpng's C frames; false with
// the bytes that could not be held noted.
bool append_bytes(PngOutput& output, png_bytep data, std::size_t length) noexcept {
  try {
    output.bytes.append({data, length});
    return true;
  } catch (const AllocationFailure& failure) {
    output.failure->unallocated_bytes = failure.bytes();
  } catch (const std::bad_alloc&) {
    output.failure->unallocated_bytes = output.bytes.size() + length;
  } catch (const std::length_error&) {
    output.failure->unallocated_bytes = output.bytes.size() + length;
  }
  return false;
}

void append_to_output(png_structp png, png_bytep data, std::size_t length) {
  auto* output = static_cast<PngOutput*>(png_get_io_ptr(png));
  if (stop_requested()) {
    output->stopped = true;
    png_error(png, "stopped");
  }
  if (!append_bytes(*output, data, length)) png_error(png, "Out of memory");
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
  return output.bytes.joined();
}

}  // namespace quorvel::image
