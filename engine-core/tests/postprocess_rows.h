// Test support for the output decoders: small row tensors written row by row,
// viewable in row-major or column-major storage, and error texts.
#pragma once

#include <cassert>
#include <ostream>
#include <string>
#include <vector>

#include "quorvel/core/postprocess/tensor_view.h"
#include "quorvel/types/float_text.h"
#include "quorvel/types/result.h"
#include "quorvel/types/vision_results.h"

namespace quorvel {

// Readable failure output for the records the decoders return.
inline void PrintTo(const BBox& box, std::ostream* out) {
  *out << "(" << debug_float(box.x_min) << ", " << debug_float(box.y_min) << ", " << debug_float(box.x_max) << ", "
       << debug_float(box.y_max) << ")";
}

inline void PrintTo(const Detection& detection, std::ostream* out) {
  *out << "{" << detection.label << " #" << detection.label_id << " " << debug_float(detection.confidence) << " ";
  PrintTo(detection.bbox, out);
  if (detection.pixel_bbox) {
    *out << " px ";
    PrintTo(*detection.pixel_bbox, out);
  }
  *out << "}";
}

inline void PrintTo(const Classification& classification, std::ostream* out) {
  *out << "{" << classification.label << " #" << classification.label_id << " "
       << debug_float(classification.confidence) << "}";
}

}  // namespace quorvel

namespace quorvel::postprocess::testing {

class RowTensor {
 public:
  RowTensor(std::size_t columns, std::vector<std::vector<float>> rows) : columns_(columns), rows_(std::move(rows)) {
    for (const auto& row : rows_) {
      assert(row.size() == columns_);
      row_major_.insert(row_major_.end(), row.begin(), row.end());
    }
    for (std::size_t column = 0; column < columns_; ++column) {
      for (const auto& row : rows_) column_major_.push_back(row[column]);
    }
  }

  TensorView2d view() const { return TensorView2d::contiguous(row_major_, {rows_.size(), columns_}); }

  // The same tensor stored transposed, read through its strides.
  TensorView2d transposed_storage_view() const {
    return TensorView2d(column_major_, {rows_.size(), columns_}, {1, rows_.size()});
  }

 private:
  std::size_t columns_;
  std::vector<std::vector<float>> rows_;
  std::vector<float> row_major_;
  std::vector<float> column_major_;
};

template <class T>
std::string error_text(const Result<T>& result) {
  return result.has_value() ? std::string("<no error>") : result.error().display();
}

}  // namespace quorvel::postprocess::testing
