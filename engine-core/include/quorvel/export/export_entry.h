// One image of an export: the path as written into the documents and the
// result whose detections it exports, borrowed, so that an export of millions
// of detections copies none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "quorvel/types/pipeline_results.h"
#include "quorvel/types/vision_results.h"

namespace quorvel::exporting {

// Entries converted (or items of a JSON array written) between two asks of
// the stop scope: an export of a hundred thousand results asks all along.
inline constexpr std::size_t kEntriesPerStopCheck = 64;

// Rows (an image, each of its detections) built between two asks of the stop
// scope (CheckedUnits): one result of millions of detections is asked about
// all along, as many small results are.
inline constexpr std::size_t kRowsPerStopCheck = 1024;

// A detection as the documents write it; the label is borrowed from the result.
struct ExportedDetection {
  std::string_view label;
  std::uint32_t label_id = 0;
  float confidence = 0.0f;
  BBox bbox;

  friend bool operator==(const ExportedDetection&, const ExportedDetection&) = default;
};

class ExportEntry {
 public:
  // The result must outlive the entry; a temporary would not.
  ExportEntry(std::string path, const DetectResult& result) : path_(std::move(path)), result_(&result) {}
  ExportEntry(std::string path, const PipelineResult& result) : path_(std::move(path)), result_(&result) {}
  ExportEntry(std::string path, DetectResult&& result) = delete;
  ExportEntry(std::string path, PipelineResult&& result) = delete;

  // The display text of the image path.
  const std::string& path() const { return path_; }
  ImageSize image_size() const;
  std::size_t detection_count() const;

  // Detection `index` (< detection_count()), in order. A pipeline detection
  // takes its box from the detector and its label, label id and confidence
  // from its classification when there is one, else from the detector;
  // failed ones are exported too.
  ExportedDetection detection(std::size_t index) const;

 private:
  std::string path_;
  std::variant<const DetectResult*, const PipelineResult*> result_;
};

}  // namespace quorvel::exporting
