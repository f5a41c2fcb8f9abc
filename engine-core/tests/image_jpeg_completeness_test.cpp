// A JPEG cut short is warned about as one the decoder fills in only where the
// decoder goes on and delivers a picture: once a scan's coded data began,
// never for data cut before that, which fails to decode, nor inside a
// segment's header, which the decoder may or may not read on from.
#include "quorvel/core/image/jpeg_completeness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "image_test_support.h"
#include "quorvel/core/image/image_decode.h"

namespace quorvel::image {
namespace {

using testing::host_image;
using testing::read_bytes;

// A start-of-scan marker with the length of a scan of one component.
constexpr std::uint8_t kSecondScanMarker[] = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x02};

TEST(JpegCompleteness, ACutJpegIsWarnedAboutOnlyWhereTheDecoderDeliversAPicture) {
  for (const char* name : {"photo_odd.jpg", "photo_progressive.jpg", "photo_grey.jpg"}) {
    const std::vector<std::uint8_t> whole = read_bytes(host_image(name));
    ASSERT_FALSE(jpeg_ends_early(whole)) << name;
    std::vector<std::size_t> warned_but_failed;
    std::size_t warned = 0;
    for (std::size_t cut = 2; cut < whole.size(); ++cut) {
      const std::span<const std::uint8_t> prefix(whole.data(), cut);
      if (!jpeg_ends_early(prefix)) continue;
      ++warned;
      if (!decode(prefix).has_value()) warned_but_failed.push_back(cut);
    }
    EXPECT_EQ(warned_but_failed, std::vector<std::size_t>()) << name;
    // Every cut in the scans' coded data, most of the file, is warned about;
    // none in the headers before the first scan.
    EXPECT_GT(warned, whole.size() / 2) << name;
    EXPECT_LT(warned, whole.size() - 2) << name;
  }
}

// Scans are counted where libjpeg finds them: past bytes between segments
// (which it skips with a warning) and restart markers, never after the
// end-of-image marker; the count stops one past the most asked for.
TEST(JpegScanCount, ScansAreCountedWhereTheDecoderFindsThem) {
  const std::vector<std::uint8_t> photo = read_bytes(host_image("photo_odd.jpg"));
  const std::vector<std::uint8_t> scans = read_bytes(host_image("scans_600_sequential.jpg"));
  std::vector<std::uint8_t> garbage_between = scans;
  const std::size_t second_scan = std::search(garbage_between.begin() + 2, garbage_between.end(),
                                              std::begin(kSecondScanMarker), std::end(kSecondScanMarker)) -
                                  garbage_between.begin();
  garbage_between.insert(garbage_between.begin() + static_cast<std::ptrdiff_t>(second_scan), {0x12, 0x34, 0xD0});
  std::vector<std::uint8_t> after_the_end = photo;
  after_the_end.insert(after_the_end.end(), scans.begin() + 2, scans.end());
  std::vector<std::uint8_t> restart_markers = photo;
  restart_markers.insert(restart_markers.end() - 2, {0xFF, 0xD0, 0xFF, 0x00, 0xFF, 0xFF, 0xD7});
  const struct {
    const char* name;
    std::span<const std::uint8_t> bytes;
    int most;
    int expected;
  } cases[] = {
      {"one scan", photo, 500, 1},
      {"600 sequential scans", scans, 1000, 600},
      {"600 sequential scans, counted to the limit", scans, 500, 501},
      {"bytes between two scans", garbage_between, 1000, 600},
      {"scans after the end", after_the_end, 1000, 1},
      {"restart markers, stuffing and fill in the coded data", restart_markers, 500, 1},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    EXPECT_EQ(count_jpeg_scans(test_case.bytes, test_case.most), test_case.expected);
  }
}

}  // namespace
}  // namespace quorvel::image
