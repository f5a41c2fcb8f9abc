// PNG decoding through libpng; every libpng call that can fail runs inside
// `run_guarded` (png_guard.h).
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "image_codecs.h"
#include "png_guard.h"
#include "quorvel/types/allocation.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel::image {
namespace {

// The largest width or height the PNG format allows.
constexpr png_uint_32 kLargestPngSide = 0x7FFFFFFF;

struct MemorySource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position;
};

void read_from_memory(png_structp png, png_bytep destination, std::size_t length) {
  auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
  if (length > source->size - source->position) png_error(png, "unexpected end of PNG data");
  std::memcpy(destination, source->data + source->position, length);
  source->position += length;
}

// Asks libpng for 8- or 16-bit RGB or RGBA rows whatever the stored colour
// type: palettes and low-depth grey expanded, grey replicated; for RGB alpha
// and tRNS are dropped, for RGBA tRNS becomes alpha and opaque pixels get the
// largest alpha value. Returns the passes the rows are read in (7 for an
// interlaced image).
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
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return passes;
}

// Rounds v × 255 / 65535 to the nearest integer (ties cannot occur).
std::uint8_t reduce_16_bit_sample(std::uint8_t high, std::uint8_t low) {
  const unsigned value = (static_cast<unsigned>(high) << 8) | low;
  return static_cast<std::uint8_t>((value + 128) / 257);
}

template <std::uint32_t Channels>
Result<PackedImage<Channels>> decode_png_as(std::span<const std::uint8_t> bytes) {
  PngFailure failure;
  const PngStructs<PngDirection::Read> reader(failure);
  if (!reader.created()) return QuorvelEngineError::image_decode("could not create the PNG decoder");
  png_structp png = reader.png();
  png_infop info = reader.info();
  const auto failed = [&failure] { return QuorvelEngineError::image_decode(std::string(failure.message.data())); };

  MemorySource source{bytes.data(), bytes.size(), 0};
  png_set_read_fn(png, &source, read_from_memory);
  // The allocation limit below bounds the picture; libpng's default width and
  // height caps (a million pixels each) would refuse long strips that fit it.
  if (!run_guarded(png, [&] {
        png_set_user_limits(png, kLargestPngSide, kLargestPngSide);
        png_read_info(png, info);
      })) {
    return failed();
  }

  PackedImage<Channels> image{png_get_image_width(png, info), png_get_image_height(png, info), {}};
  // The rows libpng writes, in the caller's channels, and for 16-bit samples
  // the 8-bit picture made from them while they are still held.
  const std::uint64_t sample_bytes = png_get_bit_depth(png, info) == 16 ? 2 : 1;
  const std::uint64_t picture_bytes = std::uint64_t{image.width} * image.height * Channels;
  const std::uint64_t held_bytes = picture_bytes * sample_bytes + (sample_bytes == 2 ? picture_bytes : 0);
  if (auto within = check_allocation_limit(image.width, image.height, held_bytes); !within) {
    return std::move(within).error();
  }
  const std::uint64_t row_bytes = std::uint64_t{image.width} * Channels * sample_bytes;
  int passes = 0;
  if (!run_guarded(png, [&] { passes = request_rows(png, info, Channels); })) return failed();
  if (png_get_rowbytes(png, info) != row_bytes) {
    return QuorvelEngineError::image_decode("unsupported PNG pixel layout");
  }

  if (stop_requested()) return stopped_error();
  // Reserved, not filled: each row is added as the first pass reaches it and
  // every row is read after an ask of the stop scope. Later passes of an
  // interlaced image fill in the rows the first one added.
  std::vector<std::uint8_t> rows = reserved_vector<std::uint8_t>(row_bytes * image.height);
  bool stopped = false;
  const bool read = run_guarded(png, [&] {
    for (int pass = 0; pass < passes; ++pass) {
      for (std::uint32_t y = 0; y < image.height; ++y) {
        if (stop_requested()) {
          stopped = true;
          return;
        }
        if (pass == 0) rows.resize(rows.size() + row_bytes);
        png_read_row(png, rows.data() + y * row_bytes, nullptr);
      }
    }
  });
  if (stopped) return stopped_error();
  if (!read) return failed();

  if (sample_bytes == 1) {
    image.pixels = std::move(rows);
    return image;
  }
  if (stop_requested()) return stopped_error();
  image.pixels = reserved_vector<std::uint8_t>(rows.size() / 2);
  for (std::size_t index = 0; index < rows.size(); index += 2) {
    image.pixels.push_back(reduce_16_bit_sample(rows[index], rows[index + 1]));
  }
  return image;
}

}  // namespace

Result<RgbImage> decode_png(std::span<const std::uint8_t> bytes) { return decode_png_as<3>(bytes); }

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> bytes) { return decode_png_as<4>(bytes); }

}  // namespace quorvel::image
