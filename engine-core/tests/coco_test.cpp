/*
 * Compares the JSON text that to_coco writes with literal text, so key order, indentation and
 * number formatting are tested along with the values. Batches come from the shared fixtures, which
 * keep the detection results alive while the entries borrow them, and coco_text turns the entries
 * into a string. The collision test also captures standard error, because a label clash is
 * reported there while the export itself still succeeds.
 */
#include "quorvel/export/coco.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export_fixtures.h"

namespace quorvel::exporting {
namespace {

using testing::detect_result;
using testing::detection;

std::string coco_text(const std::vector<ExportEntry>& entries) {
  std::string sink;
  // A non-fatal check: after a failed export the caller still gets whatever reached the sink, and
  // its own comparison then runs on that.
  EXPECT_TRUE(to_coco(entries, sink));
  return sink;
}

TEST(CocoTest, EmptyBatchHasThreeEmptyArrays) {
  EXPECT_EQ(coco_text({}), "{\n  \"annotations\": [],\n  \"categories\": [],\n  \"images\": []\n}");
}

// The middle image has no detections but still takes image id 2, so the fox points at image 3,
// while annotation ids run on from 1 to 2 across images. For the cat, x is 0.1 * 640 = 64, y is
// 0.2 * 480 = 96, the width is 0.4 * 640 = 256 and the height 0.5 * 480 = 240, giving an area of
// 61440. Categories are ordered by id, so the fox comes before the cat seen earlier.
TEST(CocoTest, IdsRunOverTheWholeDocumentAndBoxesAreInPixels) {
  const testing::ExportBatch batch = testing::export_batch({
      {"a.jpg", detect_result(640, 480, {detection("cat", 3, 0.9f, {0.1f, 0.2f, 0.5f, 0.7f})})},
      {"empty.jpg", detect_result(10, 20, {})},
      {"c.jpg", detect_result(640, 480, {detection("fox", 1, 0.5f, {0.0f, 0.0f, 0.5f, 0.5f})})},
  });
  // The score 0.8999999761581421 is 0.9f widened to double, not a rounding slip in the expected
  // text.
  EXPECT_EQ(coco_text(batch.entries), R"({
  "annotations": [
    {
      "area": 61440.0,
      "bbox": [
        64.0,
        96.0,
        256.0,
        240.0
      ],
      "category_id": 3,
      "id": 1,
      "image_id": 1,
      "iscrowd": 0,
      "score": 0.8999999761581421
    },
    {
      "area": 76800.0,
      "bbox": [
        0.0,
        0.0,
        320.0,
        240.0
      ],
      "category_id": 1,
      "id": 2,
      "image_id": 3,
      "iscrowd": 0,
      "score": 0.5
    }
  ],
  "categories": [
    {
      "id": 1,
      "name": "fox"
    },
    {
      "id": 3,
      "name": "cat"
    }
  ],
  "images": [
    {
      "file_name": "a.jpg",
      "height": 480,
      "id": 1,
      "width": 640
    },
    {
      "file_name": "empty.jpg",
      "height": 20,
      "id": 2,
      "width": 10
    },
    {
      "file_name": "c.jpg",
      "height": 480,
      "id": 3,
      "width": 640
    }
  ]
})");
}

// Pixel values are single-precision products (numpy float32 gives the same
// digits); double products would read 33.3, 199.8, 60.6.
TEST(CocoTest, PixelBoxAndAreaInSinglePrecision) {
  const testing::ExportBatch batch = testing::export_batch({
      {"odd.jpg", detect_result(333, 101, {detection("deer", 0, 1.0f, {0.1f, 0.3f, 0.7f, 0.9f})})},
  });
  const std::string text = coco_text(batch.entries);
  EXPECT_NE(text.find(R"("area": 12107.8779296875,
      "bbox": [
        33.29999923706055,
        30.30000114440918,
        199.79998779296875,
        60.59999465942383
      ],)"),
            std::string::npos)
      << text;
}

// Label id 3 arrives as cat, dog, bird and cat again. Dog triggers the warning, bird is a further
// clash that stays silent, and the second cat matches the kept name. Id 7 has one clash of its
// own, so six detections give two warnings.
TEST(CocoTest, LabelCollisionKeepsTheFirstNameAndWarnsOncePerLabelId) {
  // clang-format off
  const testing::ExportBatch batch = testing::export_batch({
      {"a.jpg", detect_result(4, 4, {detection("cat", 3, 0.5f), detection("dog", 3, 0.5f)})},
      {"b.jpg", detect_result(4, 4, {detection("bird", 3, 0.5f), detection("cat", 3, 0.5f),
                                     detection("say \"hi\"\\", 7, 0.5f), detection("tab\there\n\x01", 7, 0.5f)})},
  });
  // clang-format on
  ::testing::internal::CaptureStderr();
  const std::string text = coco_text(batch.entries);
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(warnings,
            "warning: to_coco label_id=3 collision \u2014 first-seen label \"cat\" kept; subsequent label \"dog\" "
            "dropped. This typically indicates mixing detector and classifier namespaces in pipeline output; see "
            "to_coco doc for the namespace invariant.\n"
            "warning: to_coco label_id=7 collision \u2014 first-seen label \"say \\\"hi\\\"\\\\\" kept; subsequent "
            "label \"tab\\there\\n\\u{1}\" dropped. This typically indicates mixing detector and classifier "
            "namespaces in pipeline output; see to_coco doc for the namespace invariant.\n");
  EXPECT_NE(text.find(R"("categories": [
    {
      "id": 3,
      "name": "cat"
    },
    {
      "id": 7,
      "name": "say \"hi\"\\"
    }
  ],)"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace quorvel::exporting
