/*
 * Checks that decode_to_rgb gives the same RGB picture whether the image arrives as a path, as
 * encoded bytes or as raw pixels. The reference pictures are PPM files, and as_raw turns them back
 * into raw buffers so that one expected image serves all three input forms. Hand-written buffers
 * then cover the size checks on raw input, and files made in a scratch folder cover the ways a
 * path can fail. Failures are compared by their full display text, so a change of wording breaks
 * these tests.
 */
#include "quorvel/core/preprocess/preprocess_decode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image_test_support.h"

namespace quorvel::preprocess {
namespace {

using testing::host_image;
using testing::read_bytes;
using testing::read_ppm;

// Lays an RGB image out as raw pixels of another format with padded rows.
RawImage as_raw(const RgbImage& image, PixelFormat format, std::uint32_t padding) {
  const std::uint32_t pixel_bytes = bytes_per_pixel(format);
  const bool blue_first = format == PixelFormat::Bgr || format == PixelFormat::Bgra;
  RawImage raw{{}, image.width, image.height, image.width * pixel_bytes + padding, format};
  // Padding and alpha bytes keep the value 0xEE, because the loop below writes only the three
  // colour bytes of each pixel. A decoder that took alpha for a colour, or ignored the stride,
  // would carry 0xEE into the result and fail the comparison.
  raw.data.assign(std::size_t{raw.stride} * raw.height, 0xEE);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* rgb = &image.pixels[image.offset(x, y)];
      // The size_t cast keeps the row offset from wrapping at 32 bits.
      std::uint8_t* target = &raw.data[std::size_t{y} * raw.stride + x * pixel_bytes];
      target[0] = rgb[blue_first ? 2 : 0];
      target[1] = rgb[1];
      target[2] = rgb[blue_first ? 0 : 2];
    }
  }
  return raw;
}

TEST(DecodeToRgb, PathBytesAndRawPixelsGiveTheSamePicture) {
  for (const std::string name : {"rgb16.png", "photo_odd.jpg", "palette4_trns.png"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path path = host_image(name);
    // The reference shares the stem of the encoded file, so photo_odd.jpg is compared with
    // photo_odd.ppm.
    const RgbImage expected = read_ppm(host_image(name.substr(0, name.rfind('.')) + ".ppm"));

    const Result<RgbImage> from_path = decode_to_rgb(path);
    ASSERT_TRUE(from_path.has_value()) << from_path.error().display();
    EXPECT_EQ(*from_path, expected);
    const Result<RgbImage> from_bytes = decode_to_rgb(EncodedImage{read_bytes(path)});
    ASSERT_TRUE(from_bytes.has_value()) << from_bytes.error().display();
    EXPECT_EQ(*from_bytes, expected);
    for (const PixelFormat format : {PixelFormat::Rgb, PixelFormat::Rgba, PixelFormat::Bgra, PixelFormat::Bgr}) {
      // Five bytes of padding per row make the stride differ from width times pixel size, so rows
      // must be found by stride.
      const Result<RgbImage> from_raw = decode_to_rgb(as_raw(expected, format, 5));
      ASSERT_TRUE(from_raw.has_value()) << from_raw.error().display();
      EXPECT_EQ(*from_raw, expected) << "pixel format " << int(format);
    }
  }
}

TEST(DecodeToRgb, RawPixelsAreCheckedThenRepacked) {
  // A case with an image must decode to it, and a case without one must fail with the message. In
  // the two 32-bit cases, 2^30 × 4 and 2^31 × 4 would both wrap to 0 in 32 bits and pass the
  // checks, so they hold only if the products are computed wider. A zero side is not an error: it
  // gives an empty picture that keeps its other side.
  const struct {
    const char* label;
    RawImage raw;
    std::optional<RgbImage> image;
    std::string message;
    // clang-format off
  } cases[] = {
      {"bgra with alpha dropped", {{10, 20, 30, 40, 50, 60, 70, 80}, 2, 1, 8, PixelFormat::Bgra},
       RgbImage{2, 1, {30, 20, 10, 70, 60, 50}}, ""},
      {"last row needs only its pixels, but every row counts at full stride",
       {{1, 2, 3, 0, 0, 4, 5, 6}, 1, 2, 5, PixelFormat::Rgb}, std::nullopt,
       "Failed to decode image: Raw buffer too small: got 8 bytes, expected at least 10 (1x2 stride=5)"},
      {"stride below a row", {std::vector<std::uint8_t>(12), 2, 2, 5, PixelFormat::Rgb}, std::nullopt,
       "Invalid stride: stride (5) must be >= width (2) * bytes_per_pixel (3)"},
      {"buffer short of stride x height", {std::vector<std::uint8_t>(11), 2, 2, 6, PixelFormat::Rgb}, std::nullopt,
       "Failed to decode image: Raw buffer too small: got 11 bytes, expected at least 12 (2x2 stride=6)"},
      {"row size beyond 32 bits", {{}, 1u << 30, 1, UINT32_MAX, PixelFormat::Rgba}, std::nullopt,
       "Invalid stride: stride (4294967295) must be >= width (1073741824) * bytes_per_pixel (4)"},
      {"stride x height beyond 32 bits",
       {std::vector<std::uint8_t>(16), 1, 1u << 31, 4, PixelFormat::Rgba}, std::nullopt,
       "Failed to decode image: Raw buffer too small: got 16 bytes, expected at least 8589934592 (1x2147483648 "
       "stride=4)"},
      {"zero width", {{}, 0, 3, 0, PixelFormat::Bgr}, RgbImage{0, 3, {}}, ""},
      {"zero height", {{}, 4, 0, 12, PixelFormat::Rgb}, RgbImage{4, 0, {}}, ""},
  };
  // clang-format on
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.label);
    const Result<RgbImage> decoded = decode_to_rgb(test_case.raw);
    if (test_case.image) {
      ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
      EXPECT_EQ(*decoded, *test_case.image);
    } else {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error().display(), test_case.message);
    }
  }
}

TEST(DecodeToRgb, PathsAreDecodedByExtensionAfterTheirMetadataIsRead) {
  const testing::ScratchFolder scratch;
  const std::filesystem::path& folder = scratch.path();
  std::filesystem::create_directory(folder / "folder.png");
  // Opening a FIFO for reading normally blocks until a writer appears, so the file type has to be
  // known before the open. Otherwise this case would hang instead of failing.
  ASSERT_EQ(::mkfifo((folder / "fifo.png").c_str(), 0600), 0);
  // The same PNG bytes go under a wrong extension, an unsupported one and none, so the differing
  // messages can come only from the name.
  for (const char* name : {"png_named.jpg", "grey8.gif", "grey8"}) {
    std::filesystem::copy_file(host_image("grey8.png"), folder / name);
  }
  const struct {
    std::filesystem::path path;
    std::string message;
    // clang-format off
  } cases[] = {
      {folder / "missing.png", "Image file not found: " + (folder / "missing.png").string()},
      {folder / "png_named.jpg", "Failed to decode image: Not a JPEG file: starts with 0x89 0x50"},
      {folder / "folder.png", "Failed to decode image: Is a directory (os error 21)"},
      {folder / "fifo.png", "Failed to decode image: not a regular file"},
      {folder / "grey8.gif",
       "Failed to decode image: the file extension .gif was not recognized as an image format"},
      {folder / "grey8", "Failed to decode image: the file name has no extension naming an image format"},
  };
  // clang-format on
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.path);
    const Result<RgbImage> decoded = decode_to_rgb(test_case.path);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().display(), test_case.message);
  }
  // The same bytes that fail under the JPEG name decode when handed over in memory.
  EXPECT_TRUE(decode_to_rgb(EncodedImage{read_bytes(folder / "png_named.jpg")}).has_value());
}

}  // namespace
}  // namespace quorvel::preprocess
