// A CUDA event of a context, destroyed when dropped: a marker recorded on a
// stream that the host can wait for.
#pragma once

#include <memory>
#include <string_view>

#include "quorvel/gpu/cuda/stream.h"

namespace quorvel::cuda {

class CudaEvent {
 public:
  // Error: "<step>: <driver error>".
  static Result<CudaEvent> create(std::shared_ptr<const CudaContext> context, std::string_view step);

  CudaEvent(CudaEvent&& other) noexcept;
  CudaEvent& operator=(CudaEvent&& other) noexcept;
  CudaEvent(const CudaEvent&) = delete;
  CudaEvent& operator=(const CudaEvent&) = delete;
  ~CudaEvent();

  // Marks the current end of the work queued on `stream`. Error: "<step>: <driver error>".
  Result<void> record(const CudaStream& stream, std::string_view step) const;

  // Waits until the work before the last record is done. Error: "<step>: <driver error>".
  Result<void> synchronize(std::string_view step) const;

 private:
  CudaEvent(std::shared_ptr<const CudaContext> context, CUevent event) : context_(std::move(context)), event_(event) {}
  void destroy() noexcept;

  std::shared_ptr<const CudaContext> context_;
  CUevent event_;
};

}  // namespace quorvel::cuda
