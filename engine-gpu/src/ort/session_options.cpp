/*
 * Builds an ONNX Runtime session configuration through the runtime's C function table. One options
 * object is created first, and the setters and provider calls then change it in place. The status
 * of each runtime call goes through check, so a refused setting comes back to the caller as an
 * error Result.
 */
#include "quorvel/gpu/ort/session_options.h"

#include "quorvel/gpu/ort/status.h"

namespace quorvel::ort {

Result<SessionOptions> SessionOptions::create(const OrtLibrary& library) {
  const OrtApi& api = library.api();
  OrtSessionOptions* options = nullptr;
  if (auto done = check(api, api.CreateSessionOptions(&options)); !done) return std::move(done).error();
  // The CPU provider's append function comes from the library object, not from the OrtApi table,
  // so it is stored next to the handle for append_cpu_provider to call later.
  return SessionOptions(OrtHandle<OrtSessionOptions>(api, options), library.append_cpu_provider());
}

Result<void> SessionOptions::set_graph_optimization_level(GraphOptimizationLevel level) {
  return check(options_.api(), options_.api().SetSessionGraphOptimizationLevel(options_.get(), level));
}

Result<void> SessionOptions::set_intra_op_threads(int threads) {
  return check(options_.api(), options_.api().SetIntraOpNumThreads(options_.get(), threads));
}

Result<void> SessionOptions::set_inter_op_threads(int threads) {
  return check(options_.api(), options_.api().SetInterOpNumThreads(options_.get(), threads));
}

Result<void> SessionOptions::append_provider(const CudaProviderOptions& options) {
  return check(options_.api(),
               options_.api().SessionOptionsAppendExecutionProvider_CUDA_V2(options_.get(), options.get()));
}

Result<void> SessionOptions::append_provider(const TensorRtProviderOptions& options) {
  return check(options_.api(),
               options_.api().SessionOptionsAppendExecutionProvider_TensorRT_V2(options_.get(), options.get()));
}

Result<void> SessionOptions::append_cpu_provider(bool use_arena) {
  // The C function takes its arena flag as an int, hence 1 or 0.
  return check(options_.api(), append_cpu_provider_(options_.get(), use_arena ? 1 : 0));
}

}  // namespace quorvel::ort
