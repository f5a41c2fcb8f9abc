// The CSV document: a header line, then one row per detection with its image
// path, label, confidence and normalised box; every line ends in LF.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "quorvel/export/export_entry.h"
#include "quorvel/types/result.h"

namespace quorvel::exporting {

// The field unchanged unless it holds a comma, quotation mark, LF or CR; then
// in quotation marks with each inner quotation mark doubled.
std::string csv_escape(std::string_view field);

// Appends the document for `entries` in order; images without detections add
// no row. Numbers have six digits after the point, rounded from the exact
// single-precision value ("NaN", "inf", "-inf", "-0.000000"). Asks the stop
// scope between blocks of rows (stopped_error(), the document in part).
Result<void> to_csv(std::span<const ExportEntry> entries, std::string& sink);

}  // namespace quorvel::exporting
