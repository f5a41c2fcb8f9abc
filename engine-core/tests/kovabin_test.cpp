/*
 * Checks the JSON export of detection batches and the mapping from labels to category numbers.
 * Batches built by the fixtures go through a helper that expects the export to succeed and returns
 * its text. Two tests compare whole documents, so any change in layout or key order fails them,
 * while the confidence test searches for a single member.
 */
#include "quorvel/export/kovabin.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export_fixtures.h"

namespace quorvel::exporting {
namespace {

using testing::detect_result;
using testing::detection;
using testing::kNaN;

std::string kovabin_text(const std::vector<ExportEntry>& entries, std::string_view detector) {
  std::string sink;
  EXPECT_TRUE(to_kovabin(entries, detector, sink));
  return sink;
}

// The label must match a known word in full once its ASCII letters are lowered. Nothing is trimmed
// or matched by prefix, so " person" and "cars" fall back to "1", as does an empty label. The last
// literal is split because A is a hex digit and would otherwise be read as part of the \x87
// escape.
TEST(KovabinTest, CategoryFromTheWholeLowerCasedLabel) {
  const struct {
    const char* label;
    const char* category;
    // clang-format off
  } cases[] = {
      {"animal", "1"}, {"deer", "1"}, {"", "1"}, {"Person", "2"}, {"PERSON", "2"}, {"person", "2"},
      {"HuMaN", "2"}, {" person", "1"}, {"person ", "1"}, {"Car", "3"}, {"VEHICLE", "3"}, {"cars", "1"},
      {"\xc3\x87" "AR", "1"},  // a non-ASCII letter never lowers to ASCII
  };
  // clang-format on
  for (const auto& expected : cases) EXPECT_EQ(kovabin_category(expected.label), expected.category) << expected.label;
}

// The category table is fixed, not gathered from the detections, and an empty detector name is
// still written.
TEST(KovabinTest, EmptyBatchKeepsCategoriesAndInfo) {
  EXPECT_EQ(kovabin_text({}, ""), R"({
  "detection_categories": {
    "1": "animal",
    "2": "person",
    "3": "vehicle"
  },
  "images": [],
  "info": {
    "detector": "",
    "format_version": "1.5"
  }
})");
}

// Boxes go in as two corners and come out as x, y, width and height: 0.5 - 0.1 gives the 0.4 and
// 0.7 - 0.2 the 0.5. The subtraction is done in float, hence 0.4000000059604645. A NaN confidence
// is written as null yet leaves the image's maximum at 0.9.
TEST(KovabinTest, ImagesWithAndWithoutDetections) {
  // clang-format off
  const testing::ExportBatch batch = testing::export_batch({
      {"cam/a.jpg", detect_result(640, 480, {detection("deer", 0, 0.9f, {0.1f, 0.2f, 0.5f, 0.7f}),
                                             detection("person", 1, kNaN, {0.0f, 0.0f, 0.25f, 0.5f})})},
      {"cam/empty.jpg", detect_result(100, 50, {})},
  });
  // clang-format on
  EXPECT_EQ(kovabin_text(batch.entries, "md-v5"), R"({
  "detection_categories": {
    "1": "animal",
    "2": "person",
    "3": "vehicle"
  },
  "images": [
    {
      "detections": [
        {
          "bbox": [
            0.10000000149011612,
            0.20000000298023224,
            0.4000000059604645,
            0.5
          ],
          "category": "1",
          "conf": 0.8999999761581421
        },
        {
          "bbox": [
            0.0,
            0.0,
            0.25,
            0.5
          ],
          "category": "2",
          "conf": null
        }
      ],
      "file": "cam/a.jpg",
      "max_detection_conf": 0.8999999761581421
    },
    {
      "detections": [],
      "file": "cam/empty.jpg",
      "max_detection_conf": 0.0
    }
  ],
  "info": {
    "detector": "md-v5",
    "format_version": "1.5"
  }
})");
}

// With a starting value of 0, negative confidences cannot lower the maximum. Infinity does win the
// comparison, and then becomes null because JSON has no number for it.
TEST(KovabinTest, MaxDetectionConfStartsAtZeroAndSkipsNaN) {
  const struct {
    std::vector<float> confidences;
    const char* max_text;
  } cases[] = {
      {{kNaN}, "0.0"},
      {{-0.5f, -0.25f}, "0.0"},
      {{kNaN, 0.25f, kNaN, 0.5f, 0.125f}, "0.5"},
      {{testing::kInfinity}, "null"},
  };
  for (const auto& expected : cases) {
    std::vector<Detection> detections;
    for (const float confidence : expected.confidences) detections.push_back(detection("deer", 0, confidence));
    const testing::ExportBatch batch = testing::export_batch({{"x.jpg", detect_result(1, 1, detections)}});
    const std::string text = kovabin_text(batch.entries, "d");
    // The newline marks the end of the number, so an expected 0.5 cannot match the start of 0.53.
    // It can follow directly because this is the image's last member.
    EXPECT_NE(text.find(std::string("\"max_detection_conf\": ") + expected.max_text + "\n"), std::string::npos)
        << expected.max_text;
  }
}

}  // namespace
}  // namespace quorvel::exporting
