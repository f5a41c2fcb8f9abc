/*
 * Checks decoding to RGB from fixture files and small hand-made byte strings, along with the
 * choice of format. Good images are compared pixel for pixel with a PPM stored under the same base
 * name. Bad ones must fail with an exact error text, from empty input up to pictures past the
 * memory limit. The format is tested both from the leading bytes and from the path's extension.
 */
#include "quorvel/core/image/image_decode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "image_test_support.h"

namespace quorvel::image {
namespace {

using testing::host_image;
using testing::read_bytes;
using testing::read_ppm;

// The view built from a literal leaves out its terminating NUL, so the bytes are just the visible
// text.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(ImageDecode, EveryPngLayoutAndJpegKindDecodesToTheExpectedRgb) {
  // Expected pixels: grey replicated, alpha and tRNS dropped, 16-bit samples
  // rounded to 8 bits, palettes looked up; JPEGs as libjpeg decodes them.
  const char* const names[] = {
      "rgb8_odd.png",    "grey8.png",         "grey2.png",           "grey2_trns.png", "grey16.png",
      "grey_alpha8.png", "grey_alpha16.png",  "rgb8_trns.png",       "rgb16.png",      "rgba8.png",
      "rgba16.png",      "palette4_trns.png", "rgb8_interlaced.png", "photo_odd.jpg",  "photo_progressive.jpg",
      "photo_grey.jpg"};
  for (const std::string name : names) {
    SCOPED_TRACE(name);
    const Result<RgbImage> decoded = decode(read_bytes(host_image(name)));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
    // Swaps the extension to find the expected picture: "rgb8_odd.png" is compared with
    // "rgb8_odd.ppm".
    EXPECT_EQ(*decoded, read_ppm(host_image(name.substr(0, name.rfind('.')) + ".ppm")));
  }
}

TEST(ImageDecode, UndecodableBytesReportTheDecodersText) {
  std::vector<std::uint8_t> truncated_png = read_bytes(host_image("rgb8_odd.png"));
  // Keeps the 8-byte signature and the 25-byte IHDR chunk whole, so the data still passes for a
  // PNG and runs out after its header.
  truncated_png.resize(60);
  std::vector<std::uint8_t> corrupt_png = read_bytes(host_image("grey8.png"));
  // IHDR's data starts at byte 16 with the 4-byte width, so byte 20 is the top byte of the height.
  corrupt_png[20] ^= 0xFF;  // inside IHDR, so its CRC no longer matches
  // The sizes in the limit messages: the PNG needs 30000 x 30000 x 3 bytes plus two rows of 30000
  // x 3 + 64, or 2700180128. The JPEG counts its picture alone, 65000 x 65000 x 3 = 12675000000,
  // which no longer fits in 32 bits.
  const struct {
    const char* label;
    std::vector<std::uint8_t> bytes;
    std::string message;
  } cases[] = {
      {"empty", {}, "Failed to decode image: the image data is empty"},
      {"text", bytes_of("not an image at all"), "Failed to decode image: the image format could not be determined"},
      {"truncated png", truncated_png, "Failed to decode image: unexpected end of PNG data"},
      {"corrupt png", corrupt_png, "Failed to decode image: IHDR: CRC error"},
      {"jpeg without frame", {0xFF, 0xD8, 0xFF, 0xD9}, "Failed to decode image: the JPEG data holds no image"},
      {"png over the limit", read_bytes(host_image("huge_header.png")),
       "Failed to decode image: memory limit exceeded: a 30000x30000 image needs 2700180128 bytes, the limit is "
       "536870912"},
      {"jpeg over the limit", read_bytes(host_image("huge_header.jpg")),
       "Failed to decode image: memory limit exceeded: a 65000x65000 image needs 12675000000 bytes, the limit is "
       "536870912"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.label);
    const Result<RgbImage> decoded = decode(test_case.bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().display(), test_case.message);
  }
}

TEST(ImageDecode, FormatIsChosenByContentOrByCaseInsensitiveExtension) {
  EXPECT_EQ(sniff_format(read_bytes(host_image("png_named.jpg"))), ImageFormat::Png);
  EXPECT_EQ(sniff_format(read_bytes(host_image("photo_odd.jpg"))), ImageFormat::Jpeg);
  // The two-byte JPEG start marker is too little to settle the format.
  EXPECT_EQ(sniff_format(bytes_of("\xFF\xD8")), std::nullopt);

  // Just the last extension counts, whatever its case, and a bare "png" without a dot has none.
  const struct {
    const char* path;
    std::optional<ImageFormat> format;
  } cases[] = {
      {"a/b.jpg", ImageFormat::Jpeg}, {"b.JPEG", ImageFormat::Jpeg}, {"c.Png", ImageFormat::Png},
      {"d.gif", std::nullopt},        {"png", std::nullopt},         {"e.png.txt", std::nullopt},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(format_from_extension(test_case.path), test_case.format) << test_case.path;
  }
}

}  // namespace
}  // namespace quorvel::image
