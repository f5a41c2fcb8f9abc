// Options of the CUDA and TensorRT execution providers (the V2 objects), set
// from key/value texts with ONNX Runtime's own option keys.
#pragma once

#include <onnxruntime_c_api.h>

#include <span>
#include <string>

#include "quorvel/gpu/ort/handle.h"
#include "quorvel/gpu/ort/ort_library.h"
#include "quorvel/types/result.h"

namespace quorvel::ort {

struct ProviderOption {
  std::string key;
  std::string value;
};

// The C entry points of one provider's V2 options object.
template <class OptionsV2>
struct ProviderOptionsApi;

template <>
struct ProviderOptionsApi<OrtCUDAProviderOptionsV2> {
  static constexpr auto create = &OrtApi::CreateCUDAProviderOptions;
  static constexpr auto update = &OrtApi::UpdateCUDAProviderOptions;
  static constexpr auto as_string = &OrtApi::GetCUDAProviderOptionsAsString;
};

template <>
struct ProviderOptionsApi<OrtTensorRTProviderOptionsV2> {
  static constexpr auto create = &OrtApi::CreateTensorRTProviderOptions;
  static constexpr auto update = &OrtApi::UpdateTensorRTProviderOptions;
  static constexpr auto as_string = &OrtApi::GetTensorRTProviderOptionsAsString;
};

template <class OptionsV2>
class ProviderOptions {
 public:
  // Create...ProviderOptions, then Update...ProviderOptions with `options` in
  // order. Error: ONNX Runtime's message (an unknown key or a bad value).
  static Result<ProviderOptions> create(const OrtLibrary& library, std::span<const ProviderOption> options);

  // Get...ProviderOptionsAsString: ONNX Runtime's rendering of the options.
  Result<std::string> text() const;

  const OptionsV2* get() const { return options_.get(); }

 private:
  explicit ProviderOptions(OrtHandle<OptionsV2> options) : options_(std::move(options)) {}

  OrtHandle<OptionsV2> options_;
};

using CudaProviderOptions = ProviderOptions<OrtCUDAProviderOptionsV2>;
using TensorRtProviderOptions = ProviderOptions<OrtTensorRTProviderOptionsV2>;

extern template class ProviderOptions<OrtCUDAProviderOptionsV2>;
extern template class ProviderOptions<OrtTensorRTProviderOptionsV2>;

}  // namespace quorvel::ort
