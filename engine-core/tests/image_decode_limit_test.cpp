// The decode limit counts the buffers a decode holds in the layout the caller
// asked for (three channels for RGB, four for RGBA, whatever the file's own
// colour space) and the libraries' working rows (libpng's at the stored
// sample depth): a grey file is refused when its RGB picture would pass the
// limit, and pictures just within it decode.
#include <png.h>
#include <zlib.h>  // Z_RLE

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "image/png_guard.h"
#include "image_test_support.h"
#include "quorvel/core/image/image_decode.h"

namespace quorvel::image {
namespace {

using testing::host_image;
using testing::read_bytes;

void append_to_vector(png_structp png, png_bytep data, std::size_t length) {
  auto* output = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  output->insert(output->end(), data, data + length);
}

void flush_nothing(png_structp) {}

// Sample c of pixel (x, y) in the pictures below: a ramp along each row.
std::uint8_t ramp(std::uint32_t x, std::uint32_t y, std::uint32_t c) { return (x + y + 85 * c) & 0xFF; }

// An 8-bit grey (1 channel) or RGB (3) PNG of the ramp, written row by row so
// that the test never holds its pixels; the Sub filter turns each ramp into a
// run that run-length compression packs to a few bytes per row.
std::vector<std::uint8_t> ramp_png(std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
  PngFailure failure;
  const PngStructs<PngDirection::Write> writer(failure);
  EXPECT_TRUE(writer.created());
  std::vector<std::uint8_t> output;
  // Row y is row 0 moved left by y pixels, and the ramp repeats every 256.
  std::vector<std::uint8_t> rows((std::size_t{width} + 256) * channels);
  for (std::uint32_t x = 0; x < width + 256; ++x) {
    for (std::uint32_t c = 0; c < channels; ++c) rows[std::size_t{x} * channels + c] = ramp(x, 0, c);
  }
  png_set_write_fn(writer.png(), &output, append_to_vector, flush_nothing);
  const bool written = run_guarded(writer.png(), [&] {
    png_set_IHDR(writer.png(), writer.info(), width, height, 8,
                 channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(writer.png(), PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_strategy(writer.png(), Z_RLE);
    png_set_compression_level(writer.png(), 1);
    png_write_info(writer.png(), writer.info());
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(writer.png(), rows.data() + (y % 256) * channels);
    png_write_end(writer.png(), nullptr);
  });
  EXPECT_TRUE(written) << failure.message.data();
  return output;
}

// The chunks a decoder reads before the first IDAT: a header announcing the
// picture (with a palette for colour type 3, and a transparency chunk when
// asked), then an empty IDAT. Enough to reach the limit check, never the pixels.
std::vector<std::uint8_t> png_header(std::uint32_t width, std::uint32_t height, int bit_depth, int color_type,
                                     bool transparency) {
  PngFailure failure;
  const PngStructs<PngDirection::Write> writer(failure);
  EXPECT_TRUE(writer.created());
  std::vector<std::uint8_t> output;
  png_color palette[1] = {{1, 2, 3}};
  png_byte palette_alpha[1] = {0};
  png_color_16 transparent{};
  png_set_write_fn(writer.png(), &output, append_to_vector, flush_nothing);
  const bool written = run_guarded(writer.png(), [&] {
    // Up to the largest sides a PNG may declare, past libpng's default caps.
    png_set_user_limits(writer.png(), 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_IHDR(writer.png(), writer.info(), width, height, bit_depth, color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(writer.png(), writer.info(), palette, 1);
    if (transparency) png_set_tRNS(writer.png(), writer.info(), palette_alpha, 1, &transparent);
    png_write_info(writer.png(), writer.info());
  });
  EXPECT_TRUE(written) << failure.message.data();
  // Length 0, type, and the CRC-32 of "IDAT".
  const std::uint8_t empty_idat[] = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};
  output.insert(output.end(), std::begin(empty_idat), std::end(empty_idat));
  return output;
}

// The grey JPEG fixture with its frame size patched.
std::vector<std::uint8_t> grey_jpeg_header(std::uint16_t width, std::uint16_t height) {
  std::vector<std::uint8_t> bytes = read_bytes(host_image("photo_grey.jpg"));
  for (std::size_t index = 0; index + 9 < bytes.size(); ++index) {
    if (bytes[index] == 0xFF && bytes[index + 1] == 0xC0) {
      bytes[index + 5] = height >> 8, bytes[index + 6] = height & 0xFF;
      bytes[index + 7] = width >> 8, bytes[index + 8] = width & 0xFF;
      break;
    }
  }
  return bytes;
}

// Checks the size and a few pixels (the corners and one inside) of a decoded
// ramp against `expected(x, y)`.
template <std::uint32_t Channels, class ExpectedPixel>
void expect_ramp(const PackedImage<Channels>& decoded, std::uint32_t side, const ExpectedPixel& expected) {
  ASSERT_EQ(decoded.width, side);
  ASSERT_EQ(decoded.height, side);
  for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{side - 1, 0u}, std::pair{4321u, 9876u},
                             std::pair{0u, side - 1}, std::pair{side - 1, side - 1}}) {
    const std::uint8_t* pixel = decoded.pixels.data() + decoded.offset(x, y);
    EXPECT_EQ(std::vector<std::uint8_t>(pixel, pixel + Channels), expected(x, y)) << x << "," << y;
  }
}

// Drawing decodes with alpha: 484 MB of RGBA.
TEST(ImageDecodeLimit, LargeRgbPngDecodesWithAlpha) {
  const std::uint32_t side = 11000;
  const Result<RgbaImage> decoded = decode_rgba(ramp_png(side, side, 3), ImageFormat::Png);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
  expect_ramp(*decoded, side, [](std::uint32_t x, std::uint32_t y) {
    return std::vector<std::uint8_t>{ramp(x, y, 0), ramp(x, y, 1), ramp(x, y, 2), 255};
  });
}

// Detection decodes to RGB: 507 MB of RGB from a grey PNG.
TEST(ImageDecodeLimit, LargeGreyPngDecodesToRgb) {
  const std::uint32_t side = 13000;
  const Result<RgbImage> decoded = decode(ramp_png(side, side, 1));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
  expect_ramp(*decoded, side,
              [](std::uint32_t x, std::uint32_t y) { return std::vector<std::uint8_t>(3, ramp(x, y, 0)); });
}

// The error's text, or "decoded".
template <class Image>
std::string outcome_text(const Result<Image>& decoded) {
  return decoded ? std::string("decoded") : decoded.error().display();
}

TEST(ImageDecodeLimit, RefusalCountsTheBuffersTheDecodeHolds) {
  const auto refused = [](const char* size, const char* bytes) {
    return std::string("Failed to decode image: memory limit exceeded: a ") + size + " image needs " + bytes +
           " bytes, the limit is 536870912";
  };
  const struct {
    const char* label;
    std::vector<std::uint8_t> bytes;
    ImageFormat format;
    bool rgba;
    std::string message;
  } cases[] = {
      // 538,680,000 bytes of RGB: a JPEG's picture counts alone, libjpeg's
      // rows have a limit of their own.
      {"grey JPEG to RGB: three channels", grey_jpeg_header(13400, 13400), ImageFormat::Jpeg, false,
       refused("13400x13400", "538680000")},
      // libpng's two rows: 13400 pixels of 3 bytes, and 64 bytes each beside.
      {"grey PNG to RGB: three channels", png_header(13400, 13400, 8, PNG_COLOR_TYPE_GRAY, false), ImageFormat::Png,
       false, refused("13400x13400", "538760528")},
      {"palette PNG to RGB", png_header(13400, 13400, 8, PNG_COLOR_TYPE_PALETTE, false), ImageFormat::Png, false,
       refused("13400x13400", "538760528")},
      // libpng's rows at 16 bits a sample (2 x (13376 x 6 + 64)): at 8 bits
      // the same picture would fit.
      {"16-bit RGB PNG: libpng's rows at 16 bits", png_header(13376, 13376, 16, PNG_COLOR_TYPE_RGB, false),
       ImageFormat::Png, false, refused("13376x13376", "536912768")},
      {"RGB PNG to RGBA: four channels", png_header(11600, 11600, 8, PNG_COLOR_TYPE_RGB, false), ImageFormat::Png, true,
       refused("11600x11600", "538332928")},
      {"grey JPEG to RGBA: four channels", grey_jpeg_header(11600, 11600), ImageFormat::Jpeg, true,
       refused("11600x11600", "538240000")},
      // The picture alone, 4 × (2^31 - 1)^2 bytes, is 2^33 short of 2^64: with
      // libpng's rows the sum saturates instead of wrapping to a few bytes.
      {"largest RGBA PNG: the sum saturates", png_header(0x7FFFFFFF, 0x7FFFFFFF, 8, PNG_COLOR_TYPE_RGB_ALPHA, false),
       ImageFormat::Png, true, refused("2147483647x2147483647", "18446744073709551615")},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.label);
    EXPECT_EQ(test_case.rgba ? outcome_text(decode_rgba(test_case.bytes, test_case.format))
                             : outcome_text(decode(test_case.bytes, test_case.format)),
              test_case.message);
  }
}

}  // namespace
}  // namespace quorvel::image
