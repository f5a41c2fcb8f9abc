// A CUDA stream of a context: either one the object created (destroyed with
// it) or the context's default stream (never destroyed).
#pragma once

#include <memory>
#include <string_view>

#include "quorvel/gpu/cuda/context.h"

namespace quorvel::cuda {

class CudaStream {
 public:
  // A new non-blocking stream (cuStreamCreate with CU_STREAM_NON_BLOCKING).
  // Error: "<step>: <driver error>".
  static Result<CudaStream> create(std::shared_ptr<const CudaContext> context, std::string_view step);

  // The context's default stream.
  static CudaStream default_stream(std::shared_ptr<const CudaContext> context);

  CudaStream(CudaStream&& other) noexcept;
  CudaStream& operator=(CudaStream&& other) noexcept;
  CudaStream(const CudaStream&) = delete;
  CudaStream& operator=(const CudaStream&) = delete;
  ~CudaStream();

  const std::shared_ptr<const CudaContext>& context() const { return context_; }
  // The raw handle, for libraries that take a stream (null for the default stream).
  CUstream handle() const { return stream_; }

  // Waits until all work queued on the stream is done. Error: "<step>: <driver error>".
  Result<void> synchronize(std::string_view step) const;

 private:
  CudaStream(std::shared_ptr<const CudaContext> context, CUstream stream, bool owned)
      : context_(std::move(context)), stream_(stream), owned_(owned) {}
  void destroy() noexcept;

  std::shared_ptr<const CudaContext> context_;
  CUstream stream_;
  bool owned_;
};

}  // namespace quorvel::cuda
