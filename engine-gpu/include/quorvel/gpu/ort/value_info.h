// What a session declares about one of its inputs or outputs.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::ort {

struct ValueInfo {
  std::string name;
  // Tensor, sequence, map, ...
  ONNXType kind = ONNX_TYPE_UNKNOWN;
  // For tensors; ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED otherwise.
  ONNXTensorElementDataType element_type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  // For tensors, one entry per axis, -1 for a dynamic axis; empty otherwise.
  std::vector<std::int64_t> dims;

  friend bool operator==(const ValueInfo&, const ValueInfo&) = default;
};

}  // namespace quorvel::ort
