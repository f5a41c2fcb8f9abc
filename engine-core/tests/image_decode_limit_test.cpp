// The decode limit counts what the decoder itself produces (its channels and
// sample depth), not the layout the caller converts the picture to: a grey
// PNG of 196 MB decodes to RGB although the RGB copy is larger than the limit.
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

// Drawing decodes with alpha: 576 MB of RGBA from 432 MB of decoded RGB.
TEST(ImageDecodeLimit, LargeRgbPngDecodesWithAlpha) {
  const std::uint32_t side = 12000;
  const Result<RgbaImage> decoded = decode_rgba(ramp_png(side, side, 3), ImageFormat::Png);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
  expect_ramp(*decoded, side, [](std::uint32_t x, std::uint32_t y) {
    return std::vector<std::uint8_t>{ramp(x, y, 0), ramp(x, y, 1), ramp(x, y, 2), 255};
  });
}

// Detection decodes to RGB: 588 MB of RGB from 196 MB of decoded grey.
TEST(ImageDecodeLimit, LargeGreyPngDecodesToRgb) {
  const std::uint32_t side = 14000;
  const Result<RgbImage> decoded = decode(ramp_png(side, side, 1));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
  expect_ramp(*decoded, side,
              [](std::uint32_t x, std::uint32_t y) { return std::vector<std::uint8_t>(3, ramp(x, y, 0)); });
}

TEST(ImageDecodeLimit, RefusalCountsTheDecodersOwnChannelsAndDepth) {
  const auto refused = [](const char* size, const char* bytes) {
    return std::string("Failed to decode image: memory limit exceeded: a ") + size + " image needs " + bytes +
           " bytes, the limit is 536870912";
  };
  const struct {
    const char* label;
    std::vector<std::uint8_t> bytes;
    std::string message;
  } cases[] = {
      {"RGBA", png_header(12000, 12000, 8, PNG_COLOR_TYPE_RGB_ALPHA, false), refused("12000x12000", "576000000")},
      {"RGB with transparency", png_header(12000, 12000, 8, PNG_COLOR_TYPE_RGB, true),
       refused("12000x12000", "576000000")},
      {"palette: RGB", png_header(14000, 14000, 8, PNG_COLOR_TYPE_PALETTE, false), refused("14000x14000", "588000000")},
      {"grey with transparency: two channels", png_header(17000, 17000, 8, PNG_COLOR_TYPE_GRAY, true),
       refused("17000x17000", "578000000")},
      {"16-bit grey", png_header(17000, 17000, 16, PNG_COLOR_TYPE_GRAY, false), refused("17000x17000", "578000000")},
      {"grey JPEG: one channel", grey_jpeg_header(24000, 24000), refused("24000x24000", "576000000")},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.label);
    const Result<RgbImage> decoded = decode(test_case.bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().display(), test_case.message);
  }
}

}  // namespace
}  // namespace quorvel::image
