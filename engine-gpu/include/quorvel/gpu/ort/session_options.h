// The settings a session is built with: graph optimisation, threads and the
// execution providers in the order they are appended.
#pragma once

#include <onnxruntime_c_api.h>

#include "quorvel/gpu/ort/handle.h"
#include "quorvel/gpu/ort/ort_library.h"
#include "quorvel/gpu/ort/provider_options.h"
#include "quorvel/types/result.h"

namespace quorvel::ort {

// Every method returns ONNX Runtime's message on failure.
class SessionOptions {
 public:
  // CreateSessionOptions. Precondition: the environment exists.
  static Result<SessionOptions> create(const OrtLibrary& library);

  // SetSessionGraphOptimizationLevel.
  Result<void> set_graph_optimization_level(GraphOptimizationLevel level);
  // SetIntraOpNumThreads / SetInterOpNumThreads.
  Result<void> set_intra_op_threads(int threads);
  Result<void> set_inter_op_threads(int threads);

  // SessionOptionsAppendExecutionProvider_CUDA_V2 / _TensorRT_V2.
  Result<void> append_provider(const CudaProviderOptions& options);
  Result<void> append_provider(const TensorRtProviderOptions& options);
  // OrtSessionOptionsAppendExecutionProvider_CPU with or without its arena.
  Result<void> append_cpu_provider(bool use_arena);

  const OrtSessionOptions* get() const { return options_.get(); }

 private:
  SessionOptions(OrtHandle<OrtSessionOptions> options, OrtLibrary::AppendCpuProvider append_cpu_provider)
      : options_(std::move(options)), append_cpu_provider_(append_cpu_provider) {}

  OrtHandle<OrtSessionOptions> options_;
  OrtLibrary::AppendCpuProvider append_cpu_provider_;
};

}  // namespace quorvel::ort
