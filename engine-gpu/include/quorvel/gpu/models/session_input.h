// The float32 tensor a runner hands to its session: over the prepared tensor
// in device memory without a copy, or over a host copy of it (the round trips
// that let a session read host memory).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quorvel/gpu/cuda/device_buffer.h"
#include "quorvel/gpu/ort/memory_info.h"
#include "quorvel/gpu/ort/value.h"
#include "quorvel/types/result.h"

namespace quorvel::models {

class SessionInput {
 public:
  // Over `tensor` as `device_memory` describes it; the tensor must outlive
  // the input. Errors ("ONNX Runtime error: {}"): "device input tensor: {}".
  static Result<SessionInput> over_device(const ort::MemoryInfo& device_memory, const cuda::DeviceBuffer& tensor,
                                          std::span<const std::int64_t> shape);

  // Over `values`, which the input keeps. Errors: "host memory info: {}",
  // "host input tensor: {}".
  static Result<SessionInput> over_host_copy(std::vector<float> values, std::span<const std::int64_t> shape);

  const ort::Value& value() const { return value_; }

 private:
  struct HostCopy {
    std::vector<float> values;
    ort::MemoryInfo memory;
  };

  SessionInput(std::optional<HostCopy> host_copy, ort::Value value)
      : host_copy_(std::move(host_copy)), value_(std::move(value)) {}

  // Declared first so that the value over it is released first.
  std::optional<HostCopy> host_copy_;
  ort::Value value_;
};

}  // namespace quorvel::models
