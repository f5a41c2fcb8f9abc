// What the JPEG decode's progress monitor refuses or hears: more scans than
// the scan limit, and a stop scope that asks the decode to stop. The files
// are flat grey JPEGs written byte by byte: one-bit Huffman codes make every
// block's entropy-coded data zero bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quorvel/core/image/decode_limit.h"
#include "quorvel/core/image/image_decode.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel::image {
namespace {

void append_segment(std::vector<std::uint8_t>& jpeg, std::uint8_t marker, const std::vector<std::uint8_t>& payload) {
  const std::size_t length = payload.size() + 2;
  jpeg.insert(jpeg.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
  jpeg.insert(jpeg.end(), payload.begin(), payload.end());
}

// One scan of the grey component over the band [first, last], `bits_per_block`
// zero bits a block (DC difference 0, end of band), padded with ones.
void append_scan(std::vector<std::uint8_t>& jpeg, std::uint8_t first, std::uint8_t last, std::uint64_t blocks,
                 std::uint64_t bits_per_block) {
  append_segment(jpeg, 0xDA, {1, 1, 0x00, first, last, 0});
  const std::uint64_t bits = blocks * bits_per_block;
  jpeg.insert(jpeg.end(), bits / 8, 0x00);
  if (bits % 8 != 0) jpeg.push_back(static_cast<std::uint8_t>((1u << (8 - bits % 8)) - 1));
}

// A flat grey JPEG: progressive with a DC scan and `scans` - 1 scans of the
// AC band after it, or baseline when `scans` is 0.
std::vector<std::uint8_t> flat_grey_jpeg(std::uint16_t width, std::uint16_t height, int scans) {
  std::vector<std::uint8_t> jpeg{0xFF, 0xD8};
  std::vector<std::uint8_t> quantization(65, 1);
  quantization[0] = 0;
  append_segment(jpeg, 0xDB, quantization);
  append_segment(jpeg, scans == 0 ? 0xC0 : 0xC2,
                 {8, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
                  static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), 1, 1, 0x11, 0});
  for (const std::uint8_t table_class : {0x00, 0x10}) {
    std::vector<std::uint8_t> table(18, 0);
    table[0] = table_class;
    table[1] = 1;  // one code of one bit, for symbol 0
    append_segment(jpeg, 0xC4, table);
  }
  const std::uint64_t blocks = std::uint64_t{(width + 7u) / 8} * ((height + 7u) / 8);
  if (scans == 0) {
    append_scan(jpeg, 0, 63, blocks, 2);
  } else {
    append_scan(jpeg, 0, 0, blocks, 1);
    for (int scan = 1; scan < scans; ++scan) append_scan(jpeg, 1, 63, blocks, 1);
  }
  jpeg.insert(jpeg.end(), {0xFF, 0xD9});
  return jpeg;
}

std::string outcome(const Result<RgbImage>& decoded) {
  if (!decoded) return decoded.error().display();
  return std::to_string(decoded->width) + "x" + std::to_string(decoded->height) + " grey " +
         std::to_string(decoded->pixels.front());
}

TEST(JpegProgress, ScansBeyondTheLimitAreRefused) {
  const std::string refused = "Failed to decode image: the JPEG has more scans than the limit of 500";
  const struct {
    int scans;
    std::string expected;
  } cases[] = {
      {10, "24x16 grey 128"}, {kJpegScanLimit, "24x16 grey 128"}, {kJpegScanLimit + 1, refused}, {20000, refused}};
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.scans);
    const std::vector<std::uint8_t> jpeg = flat_grey_jpeg(24, 16, test_case.scans);
    EXPECT_EQ(outcome(decode(jpeg)), test_case.expected);
    EXPECT_EQ(outcome(decode(jpeg, ImageFormat::Jpeg)), test_case.expected);
  }
}

// The monitor asks the stop scope while the decode reads its scans and rows:
// a scope that asks to stop ends the decode with the stop's error.
TEST(JpegProgress, ADecodeStopsWhenItsStopScopeAsks) {
  for (const int scans : {0, 3}) {
    SCOPED_TRACE(scans);
    int asked = 0;
    const StopCheck stop_at_once = [&asked] { return ++asked > 0; };
    const StopScope scope(stop_at_once, std::chrono::steady_clock::duration::zero());
    EXPECT_EQ(outcome(decode(flat_grey_jpeg(512, 512, scans))), stopped_error().display());
    EXPECT_GT(asked, 0);
  }
}

// Every coefficient of a JPEG of several scans is held while it decodes:
// 507,000,000 bytes of RGB, 338,000,000 of coefficients (1625 x 1625 blocks
// of 128 bytes) and libjpeg's rows, from the header alone.
TEST(JpegProgress, TheCoefficientsOfAProgressiveJpegCountInTheLimit) {
  const std::string refused =
      "Failed to decode image: memory limit exceeded: a 13000x13000 image needs 845624000 bytes, the limit is "
      "536870912";
  const std::vector<std::uint8_t> progressive = flat_grey_jpeg(13000, 13000, 2);
  EXPECT_EQ(outcome(decode(progressive)), refused);
  EXPECT_EQ(check_jpeg_rgb_decode_limit(progressive).error().display(), refused);
}

}  // namespace
}  // namespace quorvel::image
