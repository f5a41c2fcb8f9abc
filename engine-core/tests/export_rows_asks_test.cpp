// An export asks the stop scope per amount of work, not per result: one
// result of hundreds of thousands of detections is asked about all along,
// while its rows are built and while the document is written. The work
// between two asks is counted in pages of memory touched for the first time
// (the rows built, the document's bytes), never in time.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "export_fixtures.h"
#include "pages_between_asks.h"
#include "quorvel/export/coco.h"
#include "quorvel/export/csv.h"
#include "quorvel/export/kovabin.h"

namespace quorvel::exporting {
namespace {

using testing::detect_result;
using testing::detection;
using testing::most_pages_between_asks;

// 8 MiB: many blocks of rows, a small share of what each result below builds
// (a CSV document of 20 MB, JSON trees of 70 MB and more).
constexpr std::uint64_t kMostPagesBetweenAsks = 2048;

testing::ExportBatch one_result_of(std::size_t detections) {
  return testing::export_batch(
      {{"/traps/a.jpg",
        detect_result(4000, 3000,
                      std::vector<Detection>(detections, detection("deer", 0, 0.875F, {0.1F, 0.2F, 0.3F, 0.4F})))}});
}

TEST(ExportRowsAsks, OneLargeResultIsAskedAboutAllAlong) {
  struct Case {
    const char* format;
    std::size_t detections;
    std::function<Result<void>(const std::vector<ExportEntry>&, std::string&)> write;
  };
  const Case cases[] = {
      {"csv", 400'000, [](const auto& entries, std::string& sink) { return to_csv(entries, sink); }},
      {"coco", 100'000, [](const auto& entries, std::string& sink) { return to_coco(entries, sink); }},
      {"kovabin", 100'000, [](const auto& entries, std::string& sink) { return to_kovabin(entries, "md", sink); }},
  };
  for (const Case& c : cases) {
    const testing::ExportBatch batch = one_result_of(c.detections);
    const std::vector<ExportEntry>& entries = batch.entries;
    // The memory an earlier case freed goes back to the system: touched
    // again, it counts as the work it is.
    malloc_trim(0);
    bool written = false;
    std::size_t rows = 0;
    const std::uint64_t pages = most_pages_between_asks([&] {
      // Room for the whole document, its pages touched only as it is written.
      std::string sink;
      sink.reserve(std::size_t{256} << 20);
      written = c.write(entries, sink).has_value();
      rows = static_cast<std::size_t>(std::count(sink.begin(), sink.end(), '\n'));
    });
    EXPECT_TRUE(written) << c.format;
    EXPECT_GT(rows, c.detections) << c.format;
    EXPECT_LE(pages, kMostPagesBetweenAsks) << c.format;
  }
}

}  // namespace
}  // namespace quorvel::exporting
