/*
 * Builds the float tensor a session takes as input, over a device buffer or over a host vector.
 * The tensor points into that memory, so the two ways differ in who keeps it alive.
 */
#include "quorvel/gpu/models/session_input.h"

#include "quorvel/gpu/models/image_session.h"
#include "quorvel/gpu/models/ort_runtime.h"

namespace quorvel::models {

// No host copy is stored and the buffer is not held here: the caller must keep `tensor` alive
// until the session has finished with the value.
Result<SessionInput> SessionInput::over_device(const ort::MemoryInfo& device_memory, const cuda::DeviceBuffer& tensor,
                                               std::span<const std::int64_t> shape) {
  QUORVEL_TRY(const OrtRuntime* runtime, ort_runtime());
  auto value =
      ort::Value::tensor_over(runtime->library.api(), device_memory, reinterpret_cast<void*>(tensor.device_pointer()),
                              tensor.size_bytes(), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  if (!value) return ort_step_error("device input tensor", value.error());
  return SessionInput(std::nullopt, std::move(value).value());
}

Result<SessionInput> SessionInput::over_host_copy(std::vector<float> values, std::span<const std::int64_t> shape) {
  QUORVEL_TRY(const OrtRuntime* runtime, ort_runtime());
  auto memory = ort::MemoryInfo::host(runtime->library);
  if (!memory) return ort_step_error("host memory info", memory.error());
  // Moving the vector below keeps its buffer, which the value points into.
  auto value = ort::Value::tensor_over(runtime->library.api(), *memory, values.data(), values.size() * sizeof(float),
                                       shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  if (!value) return ort_step_error("host input tensor", value.error());
  // The vector and its memory info travel with the value, so the caller has nothing to keep alive.
  return SessionInput(HostCopy{std::move(values), std::move(memory).value()}, std::move(value).value());
}

}  // namespace quorvel::models
