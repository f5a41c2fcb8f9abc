// What a session declares about one of its inputs or outputs, and its text forms.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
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

// The element type's name: "Float32", "Uint8", "Float16", "Bfloat16",
// "Float8E4M3FN" and so on; "Other" for the types without one.
std::string_view element_type_name(ONNXTensorElementDataType type);

// "[1, 300, 6]".
std::string dims_text(std::span<const std::int64_t> dims);

// A readable description of a declared value: "Tensor { element_type: Float16,
// dims: [1, 3, 224, 224] }", or the kind alone for a value that is not a tensor.
std::string describe_value_type(const ValueInfo& info);

}  // namespace quorvel::ort
