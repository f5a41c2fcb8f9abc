// One image of an export: the path as written into the documents and its
// detection result.
#pragma once

#include <cstddef>
#include <string>

#include "quorvel/types/vision_results.h"

namespace quorvel::exporting {

// Entries converted (or items of a JSON array written) between two asks of
// the stop scope: an export of a hundred thousand results asks all along.
inline constexpr std::size_t kEntriesPerStopCheck = 64;

// Rows (an image, each of its detections) built between two asks of the stop
// scope (CheckedUnits): one result of millions of detections is asked about
// all along, as many small results are.
inline constexpr std::size_t kRowsPerStopCheck = 1024;

struct ExportEntry {
  std::string path;  // display text of the image path
  DetectResult result;

  friend bool operator==(const ExportEntry&, const ExportEntry&) = default;
};

}  // namespace quorvel::exporting
