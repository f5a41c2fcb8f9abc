/*
 * Wraps ONNX Runtime tensors: it makes one over memory the caller already has, and reads the
 * element type, shape and elements of an existing one. The readers first fetch the tensor's
 * type-and-shape object into an owning handle and then query that. Each runtime call is checked,
 * and the first failure ends the method with its error.
 */
#include "quorvel/gpu/ort/value.h"

#include <cstring>
#include <string>

#include "quorvel/gpu/ort/float16.h"
#include "quorvel/gpu/ort/status.h"

namespace quorvel::ort {
namespace {

Result<OrtHandle<OrtTensorTypeAndShapeInfo>> type_and_shape(const OrtApi& api, const OrtValue* value) {
  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (auto done = check(api, api.GetTensorTypeAndShape(value, &info)); !done) return std::move(done).error();
  return OrtHandle<OrtTensorTypeAndShapeInfo>(api, info);
}

}  // namespace

// The runtime uses `data` in place, without copying or freeing it, so the buffer must outlive the
// returned Value. The size is in bytes, not elements: a float32 tensor of shape {1, 3} needs 12.
Result<Value> Value::tensor_over(const OrtApi& api, const MemoryInfo& memory, void* data, std::size_t byte_count,
                                 std::span<const std::int64_t> shape, ONNXTensorElementDataType element_type) {
  OrtValue* value = nullptr;
  if (auto done = check(api, api.CreateTensorWithDataAsOrtValue(memory.get(), data, byte_count, shape.data(),
                                                                shape.size(), element_type, &value));
      !done) {
    return std::move(done).error();
  }
  return Value(api, value);
}

Result<ONNXTensorElementDataType> Value::element_type() const {
  const OrtApi& api = value_.api();
  QUORVEL_TRY(auto info, type_and_shape(api, value_.get()));
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  if (auto done = check(api, api.GetTensorElementType(info.get(), &type)); !done) return std::move(done).error();
  return type;
}

Result<std::vector<std::int64_t>> Value::shape() const {
  const OrtApi& api = value_.api();
  QUORVEL_TRY(auto info, type_and_shape(api, value_.get()));
  size_t rank = 0;
  if (auto done = check(api, api.GetDimensionsCount(info.get(), &rank)); !done) return std::move(done).error();
  // GetDimensions fills an array the caller has sized, so the rank is asked for first. A scalar
  // has rank 0 and gives an empty vector.
  std::vector<std::int64_t> dims(rank);
  if (auto done = check(api, api.GetDimensions(info.get(), dims.data(), rank)); !done) return std::move(done).error();
  return dims;
}

Result<std::vector<float>> Value::float32_values() const {
  const OrtApi& api = value_.api();
  QUORVEL_TRY(auto info, type_and_shape(api, value_.get()));
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  if (auto done = check(api, api.GetTensorElementType(info.get(), &type)); !done) return std::move(done).error();
  // The element count is the product of the dimensions, so shape {2, 3} gives 6.
  size_t count = 0;
  if (auto done = check(api, api.GetTensorShapeElementCount(info.get(), &count)); !done) {
    return std::move(done).error();
  }
  void* data = nullptr;
  if (auto done = check(api, api.GetTensorMutableData(value_.get(), &data)); !done) return std::move(done).error();

  std::vector<float> values(count);
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
      // zero bytes.
      if (count != 0) std::memcpy(values.data(), data, count * sizeof(float));
      return values;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: {
      const auto* halves = static_cast<const std::uint16_t*>(data);
      // Float16 elements are read as raw 16-bit patterns and widened one at a time, since their
      // size differs from the output's.
      for (size_t index = 0; index < count; ++index) values[index] = widen_float16(halves[index]);
      return values;
    }
    default:
      return QuorvelEngineError::ort("tensor element type " + std::to_string(static_cast<int>(type)) +
                                     " is not float or float16");
  }
}

}  // namespace quorvel::ort
