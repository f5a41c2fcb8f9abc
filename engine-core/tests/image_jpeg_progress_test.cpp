// What the JPEG decode's progress monitor refuses or hears: more scans than
// the scan limit, and a stop scope that asks the decode to stop; and the
// limits of a JPEG decode, its picture's and its coefficients'. The files
// are flat grey JPEGs written byte by byte: one-bit Huffman codes make every
// block's entropy-coded data zero bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/jpeg_decompressor.h"
#include "image_test_support.h"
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

// One scan over the band [first, last] of the components `first_component`
// onwards (`count` of them, interleaved), `bits_per_block` zero bits a block
// (DC difference 0, end of band), padded with ones.
void append_scan(std::vector<std::uint8_t>& jpeg, std::uint8_t first, std::uint8_t last, std::uint64_t blocks,
                 std::uint64_t bits_per_block, std::uint8_t first_component = 1, std::uint8_t count = 1) {
  std::vector<std::uint8_t> header{count};
  for (std::uint8_t component = first_component; component < first_component + count; ++component) {
    header.insert(header.end(), {component, 0x00});
  }
  header.insert(header.end(), {first, last, 0});
  append_segment(jpeg, 0xDA, header);
  const std::uint64_t bits = blocks * count * bits_per_block;
  jpeg.insert(jpeg.end(), bits / 8, 0x00);
  if (bits % 8 != 0) jpeg.push_back(static_cast<std::uint8_t>((1u << (8 - bits % 8)) - 1));
}

// A flat grey JPEG of `components` full-size components (1: grey, 3:
// YCbCr 4:4:4, 4: CMYK): progressive with an interleaved DC scan and `scans`
// - 1 scans of the first component's AC band after it, or baseline with one
// interleaved scan when `scans` is 0.
std::vector<std::uint8_t> flat_grey_jpeg(std::uint16_t width, std::uint16_t height, int scans,
                                         std::uint8_t components = 1) {
  std::vector<std::uint8_t> jpeg{0xFF, 0xD8};
  std::vector<std::uint8_t> quantization(65, 1);
  quantization[0] = 0;
  append_segment(jpeg, 0xDB, quantization);
  std::vector<std::uint8_t> frame{8,
                                  static_cast<std::uint8_t>(height >> 8),
                                  static_cast<std::uint8_t>(height),
                                  static_cast<std::uint8_t>(width >> 8),
                                  static_cast<std::uint8_t>(width),
                                  components};
  for (std::uint8_t component = 1; component <= components; ++component) {
    frame.insert(frame.end(), {component, 0x11, 0});
  }
  append_segment(jpeg, scans == 0 ? 0xC0 : 0xC2, frame);
  for (const std::uint8_t table_class : {0x00, 0x10}) {
    std::vector<std::uint8_t> table(18, 0);
    table[0] = table_class;
    table[1] = 1;  // one code of one bit, for symbol 0
    append_segment(jpeg, 0xC4, table);
  }
  const std::uint64_t blocks = std::uint64_t{(width + 7u) / 8} * ((height + 7u) / 8);
  if (scans == 0) {
    append_scan(jpeg, 0, 63, blocks, 2, 1, components);
  } else {
    append_scan(jpeg, 0, 0, blocks, 1, 1, components);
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

// Scans are counted from the bytes before libjpeg reads any: a sequential
// JPEG of a scan per component, again and again, is refused without one
// being decoded (the monitor would ask the stop scope at each).
TEST(JpegProgress, ScansBeyondTheLimitAreRefusedBeforeAnyIsDecoded) {
  const std::string refused = "Failed to decode image: the JPEG has more scans than the limit of 500";
  const std::vector<std::uint8_t> jpeg = testing::read_bytes(testing::host_image("scans_600_sequential.jpg"));
  int asked = 0;
  const StopCheck count_asks = [&asked] { return ++asked < 0; };
  const StopScope scope(count_asks, std::chrono::steady_clock::duration::zero());
  EXPECT_EQ(outcome(decode(jpeg)), refused);
  const Result<RgbaImage> with_alpha = decode_rgba(jpeg, ImageFormat::Jpeg);
  ASSERT_FALSE(with_alpha);
  EXPECT_EQ(with_alpha.error().display(), refused);
  EXPECT_EQ(asked, 0);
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

// A JPEG's picture counts against the picture limit and what libjpeg holds
// beside it (every coefficient of a JPEG of several scans, 128 bytes a block
// of each component, and its rows) against the decoder's own, both from the
// header alone: each picture within its limit passes, as far as its
// coefficients take it.
TEST(JpegProgress, ThePictureAndTheCoefficientsHaveALimitEach) {
  const std::string limit = "Failed to decode image: memory limit exceeded: ";
  const struct {
    const char* name;
    std::uint16_t width, height;
    std::uint8_t components;
    std::string outcome;
  } cases[] = {
      // 507,000,000 bytes of RGB beside 338,000,000 of coefficients.
      {"grey, the picture within its limit", 13000, 13000, 1, "within"},
      // 189,000,000 bytes of RGB beside 378,000,000 of coefficients.
      {"YCbCr 4:4:4, the picture within its limit", 9000, 7000, 3, "within"},
      // 536,832,384 bytes of RGB, just within the limit, beside twice as
      // many coefficients, the blocks of the last row and libjpeg's rows.
      {"YCbCr 4:4:4 at the picture limit", 13376, 13378, 3, "within"},
      {"grey, the picture past its limit", 13400, 13400, 1,
       limit + "a 13400x13400 image needs 538680000 bytes, the limit is 536870912"},
      // 468,000,000 bytes of RGB, four full-size components: 1625 x 1500
      // blocks of each, with four block rows of each component's samples
      // and two groups of eight picture rows.
      {"CMYK, the coefficients past theirs", 13000, 12000, 4,
       limit + "a 13000x12000 image needs 1250496000 bytes beside its pixels to decode, the limit is 1207959552"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const Result<DecodeBudget::Ticket> checked =
        admit_jpeg_rgb_decode(flat_grey_jpeg(test_case.width, test_case.height, 2, test_case.components));
    EXPECT_EQ(checked ? std::string("within") : checked.error().display(), test_case.outcome);
  }
}

// libjpeg's memory manager holds what the decode counted for it: given less,
// the coefficients of a progressive JPEG are refused (libjpeg has no backing
// store to put them in), however much memory the process could still have.
TEST(JpegProgress, LibjpegHoldsNoMoreThanItsLimit) {
  const std::vector<std::uint8_t> bytes = flat_grey_jpeg(512, 512, 2, 3);
  for (const bool within : {true, false}) {
    SCOPED_TRACE(within);
    JpegDecompressor decompressor(bytes);
    ASSERT_TRUE(decompressor.read_header());
    // The coefficients alone: 3 components of 64 x 64 blocks of 128 bytes.
    const std::uint64_t coefficients = 3 * 64 * 64 * 128;
    decompressor.limit_library_memory(within ? decompressor.library_bytes() + (std::uint64_t{1} << 20)
                                             : coefficients / 2);
    std::vector<std::uint8_t> pixels(512 * 512 * 3);
    const Result<void> decoded = decompressor.decode_into(pixels, 3, 0);
    EXPECT_EQ(decoded ? std::string("decoded") : decoded.error().display(),
              within ? "decoded" : "Failed to decode image: Backing store not supported");
  }
}

// The fixture decodes as a photo: a progressive JPEG of three full-size
// components is read whole, every pixel grey.
TEST(JpegProgress, AProgressiveColourJpegDecodes) {
  EXPECT_EQ(outcome(decode(flat_grey_jpeg(24, 16, 3, 3))), "24x16 grey 128");
}

}  // namespace
}  // namespace quorvel::image
