// One image of an export: the path as written into the documents and its
// detection result.
#pragma once

#include <string>

#include "quorvel/types/vision_results.h"

namespace quorvel::exporting {

struct ExportEntry {
  std::string path;  // display text of the image path
  DetectResult result;

  friend bool operator==(const ExportEntry&, const ExportEntry&) = default;
};

}  // namespace quorvel::exporting
