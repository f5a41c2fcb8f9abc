// PNG decoding through libpng, row by row straight into the picture; every
// libpng call that can fail runs inside `run_guarded` (png_guard.h). The
// reads of the encoded data ask the stop scope, and the decode ends once the
// rows are read and a bounded tail after them: libpng would otherwise
// inflate whatever compressed data follows the last row to its end.
#include <png.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "callback_stop.h"
#include "image_codecs.h"
#include "png_guard.h"
#include "quorvel/core/image/decode_budget.h"
#include "quorvel/core/image/decode_limit.h"
#include "quorvel/types/allocation.h"
#include "quorvel/types/checked_blocks.h"
#include "quorvel/types/saturating.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel::image {
namespace {

// The largest width or height the PNG format allows.
constexpr png_uint_32 kLargestPngSide = 0x7FFFFFFF;

// Bytes of picture read between two asks of the stop scope, in whole rows:
// rows of a wide image are long.
constexpr std::uint64_t kBytesPerStopCheck = std::uint64_t{1} << 20;

// What libpng reads once the picture's rows are all read: the end of the
// zlib stream, in one piece of image data (libpng reads 8 KiB at a time),
// and the chunk's checksum. Data beyond is not inflated.
constexpr std::size_t kBytesAfterLastRow = 16 * 1024;

// Why the reading ended before libpng's own end.
enum class Ending : std::uint8_t { LibraryError, PictureRead, Stopped, Threw };

// The encoded bytes libpng reads, a piece at a time: the image data is
// inflated as it comes, so each read is a point to ask the stop scope at.
struct MemorySource {
  explicit MemorySource(std::span<const std::uint8_t> bytes) : data(bytes.data()), size(bytes.size()) {}

  const std::uint8_t* data;
  std::size_t size;
  std::size_t position = 0;
  // Rows libpng has still to read image data for, and where the data after
  // the last of them begins once it is read.
  std::uint64_t rows_to_read = 0;
  std::optional<std::size_t> after_last_row;
  Ending ending = Ending::LibraryError;
  std::exception_ptr thrown;

  // Whether the read of `length` bytes more ends the reading; never throws.
  bool asks_to_end(std::size_t length) noexcept {
    if (after_last_row && position + length - *after_last_row > kBytesAfterLastRow) {
      ending = Ending::PictureRead;
      return true;
    }
    if (!stop_requested_in_callback(thrown)) return false;
    ending = thrown ? Ending::Threw : Ending::Stopped;
    return true;
  }
};

void read_from_memory(png_structp png, png_bytep destination, std::size_t length) {
  auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
  if (source->asks_to_end(length)) png_error(png, "the PNG data was read no further");
  if (length > source->size - source->position) png_error(png, "unexpected end of PNG data");
  std::memcpy(destination, source->data + source->position, length);
  source->position += length;
}

// libpng's row transform, called once a row's image data is read and
// unfiltered, before the row is handed over: counts the rows read.
void count_row_read(png_structp png, png_row_infop, png_bytep) {
  auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
  if (--source->rows_to_read == 0) source->after_last_row = source->position;
}

// The rows libpng reads image data for: every row, or for an interlaced
// picture the rows of each pass that has pixels in them.
std::uint64_t rows_with_data(png_structp png, png_infop info) {
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (png_get_interlace_type(png, info) == PNG_INTERLACE_NONE) return height;
  std::uint64_t rows = 0;
  for (int pass = 0; pass < 7; ++pass) {
    if (PNG_PASS_COLS(width, pass) != 0) rows += PNG_PASS_ROWS(height, pass);
  }
  return rows;
}

// What libpng holds beside the picture while it reads rows: the row being
// defiltered and the one before it, each as wide as the widest pixel on the
// way (the stored one, or the caller's channels at the stored sample depth).
std::uint64_t libpng_row_bytes(png_structp png, png_infop info, std::uint32_t channels) {
  const std::uint64_t sample_bytes = png_get_bit_depth(png, info) == 16 ? 2 : 1;
  const std::uint64_t widest_pixel = std::max<std::uint64_t>(png_get_channels(png, info), channels) * sample_bytes;
  const std::uint64_t padded_width = (std::uint64_t{png_get_image_width(png, info)} + 7) / 8 * 8;
  return 2 * (padded_width * widest_pixel + 64);
}

// Asks libpng for 8-bit RGB or RGBA rows whatever the stored colour type:
// palettes and low-depth grey expanded, grey replicated, 16-bit samples
// scaled (libpng rounds v × 255 / 65535 to the nearest integer); for RGB
// alpha and tRNS are dropped, for RGBA tRNS becomes alpha and opaque pixels
// get the largest alpha value. Rows read are counted (count_row_read).
// Returns the number of interlace passes.
int request_rows(png_structp png, png_infop info, std::uint32_t channels) {
  const png_byte color_type = png_get_color_type(png, info);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if ((color_type & PNG_COLOR_MASK_COLOR) == 0) {
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
  }
  if (channels == 3) {
    png_set_strip_alpha(png);
  } else {
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
    png_set_filler(png, 0xFFFF, PNG_FILLER_AFTER);
  }
  png_set_scale_16(png);
  const int passes = png_set_interlace_handling(png);
  png_set_read_user_transform_fn(png, count_row_read);
  png_read_update_info(png, info);
  return passes;
}

template <std::uint32_t Channels>
Result<PackedImage<Channels>> decode_png_as(std::span<const std::uint8_t> bytes) {
  PngFailure failure;
  const PngStructs<PngDirection::Read> reader(failure);
  if (!reader.created()) return QuorvelEngineError::image_decode("could not create the PNG decoder");
  png_structp png = reader.png();
  png_infop info = reader.info();
  MemorySource source(bytes);
  // An allocation libpng could not have is thrown like every failed one.
  const auto failed = [&failure, &source]() -> QuorvelEngineError {
    if (source.ending == Ending::Stopped) return stopped_error();
    if (source.ending == Ending::Threw) std::rethrow_exception(source.thrown);
    if (failure.unallocated_bytes) throw AllocationFailure(*failure.unallocated_bytes);
    return QuorvelEngineError::image_decode(std::string(failure.message.data()));
  };

  png_set_read_fn(png, &source, read_from_memory);
  // The decode limit below bounds the picture; libpng's default width and
  // height caps (a million pixels each) would refuse long strips that fit it.
  if (!run_guarded(png, [&] {
        png_set_user_limits(png, kLargestPngSide, kLargestPngSide);
        png_read_info(png, info);
      })) {
    return failed();
  }

  PackedImage<Channels> image{png_get_image_width(png, info), png_get_image_height(png, info), {}};
  const std::uint64_t row_bytes = std::uint64_t{image.width} * Channels;
  const std::uint64_t picture_bytes = saturating_multiply<std::uint64_t>(row_bytes, image.height);
  // Saturating: the largest RGBA header's picture alone nearly fills 64 bits.
  const std::uint64_t held_bytes = saturating_add(picture_bytes, libpng_row_bytes(png, info, Channels));
  if (auto within = check_decode_limit(image.width, image.height, held_bytes); !within) {
    return std::move(within).error();
  }
  int passes = 1;
  source.rows_to_read = rows_with_data(png, info);
  if (!run_guarded(png, [&] { passes = request_rows(png, info, Channels); })) return failed();
  if (png_get_rowbytes(png, info) != row_bytes) return QuorvelEngineError::image_decode("unsupported PNG pixel layout");

  // Each row is read where it lies in the picture (an interlaced one once per
  // pass, libpng adding the pass's pixels): no table of row pointers. The
  // picture is reserved, not filled: the first pass adds each block of rows
  // after its ask of the stop scope, and later passes fill in those rows.
  QUORVEL_TRY(DecodeBudget::Ticket admitted, admit_decode(held_bytes));
  if (stop_requested()) return stopped_error();
  image.pixels = reserved_vector<std::uint8_t>(picture_bytes);
  const std::uint64_t rows_per_block = std::max<std::uint64_t>(1, kBytesPerStopCheck / row_bytes);
  for (int pass = 0; pass < passes; ++pass) {
    if (auto read = for_each_checked_block(image.height, rows_per_block,
                                           [&](std::size_t first, std::size_t end) -> Result<void> {
                                             if (pass == 0) image.pixels.resize(end * row_bytes);
                                             if (!run_guarded(png, [&] {
                                                   for (std::size_t y = first; y < end; ++y) {
                                                     png_read_row(png, image.pixels.data() + y * row_bytes, nullptr);
                                                   }
                                                 })) {
                                               // Ended in the last row's call, after its pixels.
                                               if (source.ending == Ending::PictureRead) return ok();
                                               return failed();
                                             }
                                             return ok();
                                           });
        !read) {
      return std::move(read).error();
    }
  }
  hold_picture(std::move(admitted), picture_bytes);
  return image;
}

}  // namespace

Result<RgbImage> decode_png(std::span<const std::uint8_t> bytes) { return decode_png_as<3>(bytes); }

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> bytes) { return decode_png_as<4>(bytes); }

}  // namespace quorvel::image
