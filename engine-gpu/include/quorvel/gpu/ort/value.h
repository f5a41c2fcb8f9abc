// An ONNX Runtime value: a tensor over memory the caller owns, or an output
// ONNX Runtime allocated.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quorvel/gpu/ort/handle.h"
#include "quorvel/gpu/ort/memory_info.h"
#include "quorvel/types/result.h"

namespace quorvel::ort {

// Every method returns ONNX Runtime's message on failure unless stated.
class Value {
 public:
  // CreateTensorWithDataAsOrtValue over `byte_count` bytes at `data`, host or
  // device memory as `memory` says. The memory is borrowed: the caller keeps
  // it alive and unchanged for as long as the value is used.
  static Result<Value> tensor_over(const OrtApi& api, const MemoryInfo& memory, void* data, std::size_t byte_count,
                                   std::span<const std::int64_t> shape, ONNXTensorElementDataType element_type);

  // Takes ownership of a value ONNX Runtime handed out.
  Value(const OrtApi& api, OrtValue* value) : value_(api, value) {}

  // GetTensorTypeAndShape: element type and dimensions.
  Result<ONNXTensorElementDataType> element_type() const;
  Result<std::vector<std::int64_t>> shape() const;

  // The tensor's elements as 32-bit floats: float tensors copied, float16
  // tensors widened. The data must be readable from the host. Any other
  // element type: "tensor element type {} is not float or float16" (ONNX
  // Runtime's enumeration value).
  Result<std::vector<float>> float32_values() const;

  const OrtValue* get() const { return value_.get(); }

 private:
  OrtHandle<OrtValue> value_;
};

}  // namespace quorvel::ort
