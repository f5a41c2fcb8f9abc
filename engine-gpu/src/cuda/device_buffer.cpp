/*
 * Owns a block of device memory and queues fills and copies on a caller's stream. The buffer
 * shares ownership of the context, which is needed to free the memory, but does not keep the
 * stream. Allocation takes effect at once, whereas fills and copies run in stream order, so other
 * streams and the host must synchronise before relying on the contents. Offsets and sizes are in
 * bytes.
 */
#include "quorvel/gpu/cuda/device_buffer.h"

#include <cassert>
#include <utility>

#include "quorvel/types/allocation.h"

namespace quorvel::cuda {

Result<DeviceBuffer> DeviceBuffer::alloc(const CudaStream& stream, std::size_t bytes, std::string_view step) {
  assert(bytes > 0 && "device allocations are never empty");
  const auto& context = stream.context();
  if (auto current = context->make_current(step); !current) return std::move(current).error();
  const CudaDriver& driver = context->driver();
  CUdeviceptr pointer = 0;
  const CUresult result = driver.api().cuMemAlloc_v2(&pointer, bytes);
  // Device memory that runs out fails the input like host memory, in the same words.
  if (result == kCudaErrorOutOfMemory) return out_of_memory(std::nullopt, bytes);
  if (auto allocated = driver.check(result, step); !allocated) return std::move(allocated).error();
  return DeviceBuffer(context, pointer, bytes);
}

// The fill is only queued: later work on the same stream sees zeros, but work elsewhere must wait
// for it. If queuing fails, the local buffer frees its memory on return.
Result<DeviceBuffer> DeviceBuffer::alloc_zeros(const CudaStream& stream, std::size_t bytes, std::string_view step) {
  QUORVEL_TRY(auto buffer, alloc(stream, bytes, step));
  const CudaDriver& driver = stream.context()->driver();
  if (auto zeroed = driver.check(driver.api().cuMemsetD8Async(buffer.pointer_, 0, bytes, stream.handle()), step);
      !zeroed) {
    return std::move(zeroed).error();
  }
  return buffer;
}

// The source must not be empty, since its size becomes the allocation size.
Result<DeviceBuffer> DeviceBuffer::clone_htod(const CudaStream& stream, std::span<const std::byte> source,
                                              std::string_view step) {
  QUORVEL_TRY(auto buffer, alloc(stream, source.size(), step));
  if (auto copied = buffer.copy_from_host(stream, 0, source, step); !copied) return std::move(copied).error();
  return buffer;
}

// Zeroing the other's pointer leaves one owner, so the memory is freed once.
DeviceBuffer::DeviceBuffer(DeviceBuffer&& other) noexcept
    : context_(std::move(other.context_)),
      pointer_(std::exchange(other.pointer_, 0)),
      bytes_(std::exchange(other.bytes_, 0)) {}

DeviceBuffer& DeviceBuffer::operator=(DeviceBuffer&& other) noexcept {
  if (this != &other) {
    // Frees the old block while context_ is still the one it was allocated in.
    release();
    context_ = std::move(other.context_);
    pointer_ = std::exchange(other.pointer_, 0);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

DeviceBuffer::~DeviceBuffer() { release(); }

void DeviceBuffer::release() noexcept {
  if (pointer_ == 0) return;
  // Memory that cannot be freed is leaked; there is no caller to tell.
  if (context_->make_current("cuMemFree")) context_->driver().api().cuMemFree_v2(pointer_);
  pointer_ = 0;
}

// The source must stay alive and unchanged until the stream has passed the copy, as the call may
// return earlier for page-locked memory.
Result<void> DeviceBuffer::copy_from_host(const CudaStream& stream, std::size_t offset,
                                          std::span<const std::byte> source, std::string_view step) {
  // Comparing with the space left avoids a sum that could wrap. In a 100-byte buffer, offset 60
  // leaves 40, so 40 bytes fit and 41 do not; the first test keeps the subtraction from going
  // below zero.
  assert(offset <= bytes_ && source.size() <= bytes_ - offset && "host-to-device copy beyond the buffer");
  const CudaDriver& driver = context_->driver();
  return driver.check(
      driver.api().cuMemcpyHtoDAsync_v2(pointer_ + offset, source.data(), source.size(), stream.handle()), step);
}

// The destination may be read only after the stream is synchronised, and must stay alive until
// then.
Result<void> DeviceBuffer::copy_to_host(const CudaStream& stream, std::size_t offset, std::span<std::byte> destination,
                                        std::string_view step) const {
  assert(offset <= bytes_ && destination.size() <= bytes_ - offset && "device-to-host copy beyond the buffer");
  const CudaDriver& driver = context_->driver();
  return driver.check(
      driver.api().cuMemcpyDtoHAsync_v2(destination.data(), pointer_ + offset, destination.size(), stream.handle()),
      step);
}

// Both ranges are checked separately, as the buffers may differ in size. The source buffer must
// not be freed before the queued copy has run.
Result<void> DeviceBuffer::copy_from_device(const CudaStream& stream, std::size_t offset, const DeviceBuffer& source,
                                            std::size_t source_offset, std::size_t bytes, std::string_view step) {
  assert(offset <= bytes_ && bytes <= bytes_ - offset && "device-to-device copy beyond the destination");
  assert(source_offset <= source.bytes_ && bytes <= source.bytes_ - source_offset &&
         "device-to-device copy beyond the source");
  const CudaDriver& driver = context_->driver();
  return driver.check(
      driver.api().cuMemcpyDtoDAsync_v2(pointer_ + offset, source.pointer_ + source_offset, bytes, stream.handle()),
      step);
}

}  // namespace quorvel::cuda
