// The kovabin batch document: per image its file, its detections with a
// coarse category (animal, person, vehicle) and its highest confidence.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "quorvel/export/export_entry.h"
#include "quorvel/types/result.h"

namespace quorvel::exporting {

// "2" for human or person, "3" for car or vehicle, "1" for animal and every
// other label (the empty one included), compared after lower-casing the whole
// label; no trimming.
std::string_view kovabin_category(std::string_view label);

// Appends the document for `entries` in order, `detector` as its detector id;
// each image's objects are made as they are written, so nothing but the text
// grows with the entries. Asks the stop scope between blocks of written items
// (stopped_error()).
Result<void> to_kovabin(std::span<const ExportEntry> entries, std::string_view detector, std::string& sink);

}  // namespace quorvel::exporting
