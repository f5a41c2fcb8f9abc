// Inputs and outputs bound to a session ahead of a run, so that the run reads
// and writes the given memory (device memory included) without copies.
#pragma once

#include <onnxruntime_c_api.h>

#include <vector>

#include "quorvel/gpu/ort/handle.h"
#include "quorvel/gpu/ort/memory_info.h"
#include "quorvel/gpu/ort/value.h"
#include "quorvel/types/result.h"

namespace quorvel::ort {

// Made by Session::create_binding. Every method returns ONNX Runtime's message
// on failure.
class IoBinding {
 public:
  explicit IoBinding(OrtHandle<OrtIoBinding> binding) : binding_(std::move(binding)) {}

  // BindInput. The value must stay alive until the run. A failed BindInput
  // leaves ONNX Runtime's binding unusable (binding the name again aborts
  // inside ONNX Runtime), so on failure this binding is released at once and
  // must not be used again; make a new one.
  Result<void> bind_input(const char* name, const Value& value);

  // BindOutput into a caller-made value.
  Result<void> bind_output(const char* name, const Value& value);
  // BindOutputToDevice: ONNX Runtime allocates the output where `memory` says.
  Result<void> bind_output_to_device(const char* name, const MemoryInfo& memory);

  // GetBoundOutputValues after a run, in binding order.
  Result<std::vector<Value>> outputs() const;

  // False after a failed bind_input.
  bool usable() const { return static_cast<bool>(binding_); }
  const OrtIoBinding* get() const { return binding_.get(); }

 private:
  OrtHandle<OrtIoBinding> binding_;
};

}  // namespace quorvel::ort
