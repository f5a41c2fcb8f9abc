/*
 * Checks the CSV export at two levels: csv_escape on single fields, then whole documents from
 * to_csv compared with literal text. The batches come from the shared fixtures, and csv_text turns
 * their entries into a string.
 */
#include "quorvel/export/csv.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export_fixtures.h"

namespace quorvel::exporting {
namespace {

using testing::detect_result;
using testing::detection;

constexpr const char* kHeader = "file,label,confidence,x_min,y_min,x_max,y_max\n";

std::string csv_text(const std::vector<ExportEntry>& entries) {
  std::string sink;
  EXPECT_TRUE(to_csv(entries, sink));
  return sink;
}

// A comma, quote, line feed or carriage return makes a field quoted; spaces, semicolons, tabs and
// apostrophes do not. A lone quote becomes four characters, the doubled quote inside an enclosing
// pair.
TEST(CsvTest, EscapeQuotesOnlyFieldsThatNeedIt) {
  const struct {
    const char* field;
    const char* escaped;
  } cases[] = {
      {"", ""},
      {"deer", "deer"},
      {"a b;c\t'", "a b;c\t'"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"cr\r", "\"cr\r\""},
      {"\"", "\"\"\"\""},
  };
  for (const auto& expected : cases) EXPECT_EQ(csv_escape(expected.field), expected.escaped) << expected.field;
}

TEST(CsvTest, EmptyBatchAndImagesWithoutDetectionsGiveTheHeaderAlone) {
  EXPECT_EQ(csv_text({}), kHeader);
  const testing::ExportBatch batch =
      testing::export_batch({{"a.jpg", detect_result(4, 4, {})}, {"b.jpg", detect_result(4, 4, {})}});
  EXPECT_EQ(csv_text(batch.entries), kHeader);
}

// The image without detections leaves no row. 0.0078125f is exactly halfway between two
// six-decimal values and goes to the even digit, 0.007812. Negative zero keeps its sign, and so
// does -1e-7f after rounding to zero. Non-finite numbers are written as NaN, inf and -inf, and an
// empty label leaves an empty field.
TEST(CsvTest, OneRowPerDetectionWithSixDecimals) {
  // clang-format off
  const testing::ExportBatch batch = testing::export_batch({
      {"dir,1/a.jpg", detect_result(640, 480, {detection("deer", 0, 0.9f, {0.1f, 0.2f, 0.5f, 0.7f}),
                                               detection("red \"fox\"", 2, 0.0078125f, {-0.0f, 0.5f, 1.0f, 1.0f})})},
      {"empty.jpg", detect_result(8, 8, {})},
      {"b.jpg", detect_result(8, 8, {detection("", 1, testing::kNaN,
                                              {testing::kInfinity, -testing::kInfinity, 1e-7f, -1e-7f})})},
  });
  // clang-format on
  EXPECT_EQ(csv_text(batch.entries),
            std::string(kHeader) +
                "\"dir,1/a.jpg\",deer,0.900000,0.100000,0.200000,0.500000,0.700000\n"
                "\"dir,1/a.jpg\",\"red \"\"fox\"\"\",0.007812,-0.000000,0.500000,1.000000,1.000000\n"
                "b.jpg,,NaN,inf,-inf,0.000000,-0.000000\n");
}

}  // namespace
}  // namespace quorvel::exporting
