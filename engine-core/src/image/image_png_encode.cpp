// PNG encoding through libpng's write API into memory.
#include <png.h>

#include <string>

#include "png_guard.h"
#include "quorvel/core/image/image_encode.h"

namespace quorvel::image {
namespace {

void append_to_vector(png_structp png, png_bytep data, std::size_t length) {
  auto* output = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  output->insert(output->end(), data, data + length);
}

void flush_nothing(png_structp) {}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
  PngFailure failure;
  const PngStructs<PngDirection::Write> writer(failure);
  if (!writer.created()) return QuorvelEngineError::message("could not create the PNG encoder");
  png_structp png = writer.png();
  png_infop info = writer.info();

  std::vector<std::uint8_t> output;
  std::vector<png_const_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    rows[y] = image.pixels.data() + image.offset(0, y);
  }
  png_set_write_fn(png, &output, append_to_vector, flush_nothing);
  const bool written = run_guarded(png, [&] {
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, nullptr);
  });
  if (!written) return QuorvelEngineError::message(std::string(failure.message.data()));
  return output;
}

}  // namespace quorvel::image
