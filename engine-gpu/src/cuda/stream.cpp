/*
 * Wraps a CUDA stream that is either created here and destroyed with its object, or the context's
 * default stream, which is only borrowed. The owned_ flag tells them apart and moves along with
 * the handle, so one object at most destroys a given stream.
 */
#include "quorvel/gpu/cuda/stream.h"

#include <utility>

namespace quorvel::cuda {

Result<CudaStream> CudaStream::create(std::shared_ptr<const CudaContext> context, std::string_view step) {
  if (auto current = context->make_current(step); !current) return std::move(current).error();
  const CudaDriver& driver = context->driver();
  CUstream stream = nullptr;
  if (auto created = driver.check(driver.api().cuStreamCreate(&stream, kStreamNonBlocking), step); !created) {
    return std::move(created).error();
  }
  return CudaStream(std::move(context), stream, true);
}

CudaStream CudaStream::default_stream(std::shared_ptr<const CudaContext> context) {
  // A null handle is how CUDA names the default stream, so null cannot serve as the sign of an
  // empty object; owned_ decides alone whether there is something to destroy.
  return CudaStream(std::move(context), nullptr, false);
}

CudaStream::CudaStream(CudaStream&& other) noexcept
    : context_(std::move(other.context_)),
      stream_(std::exchange(other.stream_, nullptr)),
      owned_(std::exchange(other.owned_, false)) {}

CudaStream& CudaStream::operator=(CudaStream&& other) noexcept {
  if (this != &other) {
    // The old stream must go first, while context_ is still the context it was created in.
    destroy();
    context_ = std::move(other.context_);
    stream_ = std::exchange(other.stream_, nullptr);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

CudaStream::~CudaStream() { destroy(); }

void CudaStream::destroy() noexcept {
  if (!owned_) return;
  // A stream that cannot be destroyed is leaked; there is no caller to tell.
  if (context_->make_current("cuStreamDestroy")) context_->driver().api().cuStreamDestroy_v2(stream_);
  // Cleared even when the context could not be made current, so a second call does nothing.
  owned_ = false;
}

Result<void> CudaStream::synchronize(std::string_view step) const {
  const CudaDriver& driver = context_->driver();
  return driver.check(driver.api().cuStreamSynchronize(stream_), step);
}

}  // namespace quorvel::cuda
