// The COCO object-detection document: images numbered from 1, annotations in
// pixels numbered over the whole document, categories by label id.
#pragma once

#include <span>
#include <string>

#include "quorvel/export/export_entry.h"
#include "quorvel/types/result.h"

namespace quorvel::exporting {

// Appends the document for `entries` in order. A label id met with two
// different labels keeps the first; the first differing label of each such id
// is reported once, as a warning line on standard error. The objects are made
// as they are written, so nothing but the text and the categories grows with
// the entries. Asks the stop scope between blocks of rows and of written
// items (stopped_error()).
Result<void> to_coco(std::span<const ExportEntry> entries, std::string& sink);

}  // namespace quorvel::exporting
