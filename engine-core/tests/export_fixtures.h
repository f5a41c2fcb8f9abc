// Small detection results for the export and summary tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/export/export_entry.h"

#include "quorvel/types/vision_results.h"

namespace quorvel::testing {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The default box covers the whole image in normalised coordinates, for tests where the position
// does not matter.
inline Detection detection(std::string label, std::uint32_t label_id, float confidence, BBox box = {0, 0, 1, 1}) {
  return Detection{.label = std::move(label),
                   .label_id = label_id,
                   .confidence = confidence,
                   .bbox = box,
                   .pixel_bbox = std::nullopt};
}

inline DetectResult detect_result(std::uint32_t width, std::uint32_t height, std::vector<Detection> detections) {
  return DetectResult{.detections = std::move(detections), .image_size = {width, height}, .processing_time_ms = 7.5f};
}

// Results and the export entries that borrow them.
struct ExportBatch {
  // The entries refer to elements of this vector, so it must not grow or be replaced while they
  // are in use. Moving the batch is fine because the elements stay where they are, but a copied
  // batch would have entries that still refer to the original's results.
  std::vector<DetectResult> results;
  std::vector<exporting::ExportEntry> entries;
};

inline ExportBatch export_batch(std::vector<std::pair<std::string, DetectResult>> images) {
  ExportBatch batch;
  batch.results.reserve(images.size());
  for (auto& image : images) batch.results.push_back(std::move(image.second));
  // Entries are made in a second pass, once all the results are in their final place. Only the
  // paths are still taken from images here, as the results were moved out above.
  for (std::size_t index = 0; index < images.size(); ++index) {
    batch.entries.emplace_back(std::move(images[index].first), batch.results[index]);
  }
  return batch;
}

}  // namespace quorvel::testing
