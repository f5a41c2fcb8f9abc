/*
 * Wraps a CUDA event, a marker placed in a stream that the host can wait for. The usual order is
 * create, record on a stream, then synchronize; recording again moves the marker. The event shares
 * ownership of its context, which must be current when it is destroyed.
 */
#include "quorvel/gpu/cuda/event.h"

#include <utility>

namespace quorvel::cuda {

Result<CudaEvent> CudaEvent::create(std::shared_ptr<const CudaContext> context, std::string_view step) {
  if (auto current = context->make_current(step); !current) return std::move(current).error();
  const CudaDriver& driver = context->driver();
  CUevent event = nullptr;
  if (auto created = driver.check(driver.api().cuEventCreate(&event, kEventDefault), step); !created) {
    return std::move(created).error();
  }
  return CudaEvent(std::move(context), event);
}

CudaEvent::CudaEvent(CudaEvent&& other) noexcept
    : context_(std::move(other.context_)), event_(std::exchange(other.event_, nullptr)) {}

CudaEvent& CudaEvent::operator=(CudaEvent&& other) noexcept {
  if (this != &other) {
    destroy();
    context_ = std::move(other.context_);
    event_ = std::exchange(other.event_, nullptr);
  }
  return *this;
}

CudaEvent::~CudaEvent() { destroy(); }

void CudaEvent::destroy() noexcept {
  if (event_ == nullptr) return;
  // An event that cannot be destroyed is leaked; there is no caller to tell.
  if (context_->make_current("cuEventDestroy")) context_->driver().api().cuEventDestroy_v2(event_);
  event_ = nullptr;
}

// Only queues the marker; it completes once the stream's earlier work has finished.
Result<void> CudaEvent::record(const CudaStream& stream, std::string_view step) const {
  const CudaDriver& driver = context_->driver();
  return driver.check(driver.api().cuEventRecord(event_, stream.handle()), step);
}

// Blocks the calling thread until the work captured by the latest record is done; an event never
// recorded counts as complete.
Result<void> CudaEvent::synchronize(std::string_view step) const {
  const CudaDriver& driver = context_->driver();
  return driver.check(driver.api().cuEventSynchronize(event_), step);
}

}  // namespace quorvel::cuda
