// A PNG's image data is read as far as its rows need: what follows the last
// row is read only to a small bound, so a picture whose zlib stream goes on
// is delivered whole (interlaced or not, Adam7 passes empty or not), while
// a damaged end of data within that bound is still refused; and each read of
// the data asks the stop scope, so a stretch that inflates to nothing hears it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "image_test_support.h"
#include "quorvel/core/image/image_decode.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel::image {
namespace {

using testing::host_image;
using testing::read_bytes;

TEST(PngData, APictureWhoseDataGoesOnAfterItsLastRowDecodesWhole) {
  for (const char* size : {"1x1", "2x9", "5x3", "9x13", "13x9", "17x4"}) {
    for (const char* interlacing : {"", "_interlaced"}) {
      const std::string name = std::string("data_after_rows_") + size + interlacing;
      SCOPED_TRACE(name);
      const Result<RgbImage> decoded = decode(read_bytes(host_image(name + ".png")));
      ASSERT_TRUE(decoded) << decoded.error().display();
      EXPECT_EQ(*decoded, testing::read_ppm(host_image(name + ".ppm")));
    }
  }
}

TEST(PngData, TheChecksumOfTheLastImageDataIsStillChecked) {
  std::vector<std::uint8_t> png = read_bytes(host_image("grey8.png"));
  const std::string iend = "IEND";
  const auto end = std::search(png.begin(), png.end(), iend.begin(), iend.end());
  ASSERT_NE(end, png.end());
  // The last byte of the CRC before IEND's length: the only IDAT's.
  *(end - 5) ^= 0xFF;
  const Result<RgbImage> decoded = decode(png);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().display(), "Failed to decode image: IDAT: CRC error");
}

TEST(PngData, ReadsOfTheImageDataAskTheStopScope) {
  // 1 MiB of empty deflate blocks before the rows of a 16 x 16 picture:
  // libpng reads it in pieces and no row is done until its end.
  const std::vector<std::uint8_t> png = read_bytes(host_image("empty_blocks_first.png"));
  ASSERT_TRUE(decode(png));
  int asked = 0;
  const StopCheck stop_at_the_tenth_ask = [&asked] { return ++asked >= 10; };
  const StopScope scope(stop_at_the_tenth_ask, std::chrono::steady_clock::duration::zero());
  const Result<RgbImage> decoded = decode(png);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().display(), stopped_error().display());
  EXPECT_EQ(asked, 10);
}

}  // namespace
}  // namespace quorvel::image
