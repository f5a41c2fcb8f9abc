// PNG decoding through libpng. libpng reports errors by longjmp, so every
// libpng call that can fail runs inside `run_guarded`, whose frames between
// setjmp and libpng hold no objects with destructors.
#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "image_codecs.h"

namespace quorvel::image {
namespace {

// The largest width or height the PNG format allows.
constexpr png_uint_32 kLargestPngSide = 0x7FFFFFFF;

// Where libpng's error callback leaves its message before it jumps back.
struct PngFailure {
  std::array<char, 256> message{};
};

struct MemorySource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position;
};

void record_error_and_jump(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::strncpy(failure->message.data(), message, failure->message.size() - 1);
  png_longjmp(png, 1);
}

// Warnings (unknown ancillary chunks, odd gamma values) do not stop a decode.
void ignore_warning(png_structp, png_const_charp) {}

void read_from_memory(png_structp png, png_bytep destination, std::size_t length) {
  auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
  if (length > source->size - source->position) png_error(png, "unexpected end of PNG data");
  std::memcpy(destination, source->data + source->position, length);
  source->position += length;
}

// Owns a libpng read structure and its info structure.
class PngReadStruct {
 public:
  explicit PngReadStruct(PngFailure& failure)
      : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, record_error_and_jump, ignore_warning)),
        info_(png_ ? png_create_info_struct(png_) : nullptr) {}
  PngReadStruct(const PngReadStruct&) = delete;
  PngReadStruct& operator=(const PngReadStruct&) = delete;
  ~PngReadStruct() { png_destroy_read_struct(png_ ? &png_ : nullptr, info_ ? &info_ : nullptr, nullptr); }

  bool created() const { return png_ != nullptr && info_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_;
  png_infop info_;
};

// Runs `step`; false when libpng reported an error inside it.
template <class Step>
bool run_guarded(png_structp png, const Step& step) {
  if (setjmp(png_jmpbuf(png))) return false;
  step();
  return true;
}

// Asks libpng for 8- or 16-bit RGB rows whatever the stored colour type:
// palettes and low-depth grey expanded, grey replicated, alpha and tRNS dropped.
void request_rgb_rows(png_structp png, png_infop info) {
  const png_byte color_type = png_get_color_type(png, info);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if ((color_type & PNG_COLOR_MASK_COLOR) == 0) {
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
  }
  png_set_strip_alpha(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
}

// Rounds v × 255 / 65535 to the nearest integer (ties cannot occur).
std::uint8_t reduce_16_bit_sample(std::uint8_t high, std::uint8_t low) {
  const unsigned value = (static_cast<unsigned>(high) << 8) | low;
  return static_cast<std::uint8_t>((value + 128) / 257);
}

}  // namespace

Result<RgbImage> decode_png(std::span<const std::uint8_t> bytes) {
  PngFailure failure;
  const PngReadStruct reader(failure);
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

  RgbImage image{png_get_image_width(png, info), png_get_image_height(png, info), {}};
  const std::uint64_t sample_bytes = png_get_bit_depth(png, info) == 16 ? 2 : 1;
  const std::uint64_t row_bytes = std::uint64_t{image.width} * 3 * sample_bytes;
  if (auto within = check_allocation_limit(image.width, image.height, row_bytes * image.height); !within) {
    return std::move(within).error();
  }
  if (!run_guarded(png, [&] { request_rgb_rows(png, info); })) return failed();
  if (png_get_rowbytes(png, info) != row_bytes) {
    return QuorvelEngineError::image_decode("unsupported PNG pixel layout");
  }

  std::vector<std::uint8_t> rows(row_bytes * image.height);
  std::vector<png_bytep> row_pointers(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) row_pointers[y] = rows.data() + y * row_bytes;
  if (!run_guarded(png, [&] { png_read_image(png, row_pointers.data()); })) return failed();

  if (sample_bytes == 1) {
    image.pixels = std::move(rows);
    return image;
  }
  image.pixels.resize(rows.size() / 2);
  for (std::size_t index = 0; index < image.pixels.size(); ++index) {
    image.pixels[index] = reduce_16_bit_sample(rows[2 * index], rows[2 * index + 1]);
  }
  return image;
}

}  // namespace quorvel::image
