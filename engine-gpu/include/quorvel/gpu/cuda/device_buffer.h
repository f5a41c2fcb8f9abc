// Device memory of a context, freed when dropped. Sizes and offsets are in
// bytes; the typed helpers below convert spans of plain values.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "quorvel/gpu/cuda/stream.h"

namespace quorvel::cuda {

class DeviceBuffer {
 public:
  // `bytes` (> 0) of uninitialised device memory of the stream's context.
  // Errors: "out of memory: {bytes} bytes could not be allocated" when the
  // device has no room, else "<step>: <driver error>".
  static Result<DeviceBuffer> alloc(const CudaStream& stream, std::size_t bytes, std::string_view step);

  // `bytes` (> 0) of device memory set to zero on the stream.
  // Errors: alloc's, "<step>: <driver error>".
  static Result<DeviceBuffer> alloc_zeros(const CudaStream& stream, std::size_t bytes, std::string_view step);

  // A new buffer holding a copy of `source` (not empty), queued on the stream.
  // Errors: alloc's, "<step>: <driver error>".
  static Result<DeviceBuffer> clone_htod(const CudaStream& stream, std::span<const std::byte> source,
                                         std::string_view step);

  DeviceBuffer(DeviceBuffer&& other) noexcept;
  DeviceBuffer& operator=(DeviceBuffer&& other) noexcept;
  DeviceBuffer(const DeviceBuffer&) = delete;
  DeviceBuffer& operator=(const DeviceBuffer&) = delete;
  ~DeviceBuffer();

  CUdeviceptr device_pointer() const { return pointer_; }
  std::size_t size_bytes() const { return bytes_; }

  // Queues a copy of `source` to `offset`. Precondition: it fits the buffer.
  // Error: "<step>: <driver error>".
  Result<void> copy_from_host(const CudaStream& stream, std::size_t offset, std::span<const std::byte> source,
                              std::string_view step);

  // Queues a copy from `offset` into `destination`; the bytes are there once
  // the stream is synchronised. Precondition: the range fits the buffer.
  // Error: "<step>: <driver error>".
  Result<void> copy_to_host(const CudaStream& stream, std::size_t offset, std::span<std::byte> destination,
                            std::string_view step) const;

  // Queues a copy of `bytes` from `source` at `source_offset` to `offset`.
  // Precondition: both ranges fit their buffers. Error: "<step>: <driver error>".
  Result<void> copy_from_device(const CudaStream& stream, std::size_t offset, const DeviceBuffer& source,
                                std::size_t source_offset, std::size_t bytes, std::string_view step);

 private:
  DeviceBuffer(std::shared_ptr<const CudaContext> context, CUdeviceptr pointer, std::size_t bytes)
      : context_(std::move(context)), pointer_(pointer), bytes_(bytes) {}
  void release() noexcept;

  std::shared_ptr<const CudaContext> context_;
  CUdeviceptr pointer_;
  std::size_t bytes_;
};

// Typed forms of the byte copies above.
template <class T>
Result<DeviceBuffer> clone_htod(const CudaStream& stream, std::span<const T> values, std::string_view step) {
  return DeviceBuffer::clone_htod(stream, std::as_bytes(values), step);
}

template <class T>
Result<void> copy_to_host(const CudaStream& stream, const DeviceBuffer& buffer, std::span<T> destination,
                          std::string_view step) {
  return buffer.copy_to_host(stream, 0, std::as_writable_bytes(destination), step);
}

}  // namespace quorvel::cuda
