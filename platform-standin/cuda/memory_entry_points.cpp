// Device memory: allocation, zero-fill and copies, each bounds-checked against
// the allocation it touches. Copies on a stream finish before they return.
#include <cstring>

#include "device_memory.h"
#include "driver_state.h"

using namespace quorvel_standin;

namespace {

// One device address with its length, so that a copy can pass its destination and its source to
// the same check.
struct Range {
  CUdeviceptr address;
  std::size_t bytes;
};

// A device pointer here is a host address held as an integer, so a cast is the whole translation.
// It checks nothing: the entry points call it only after begin_stream_copy has accepted the range.
void* host_address(CUdeviceptr pointer) { return reinterpret_cast<void*>(pointer); }

// The checks of a queued memory operation on `stream` touching `ranges`.
template <class... Ranges>
CUresult begin_stream_copy(std::string_view entry_point, Stream* stream, Ranges... ranges) {
  // The first failed check decides the result: context, then stream, then the ranges in argument
  // order. Callers touch memory only after success, so a rejected operation has written nothing.
  if (CUresult status = begin_context_call(entry_point); status != CUDA_SUCCESS) return status;
  if (!is_valid_stream(stream)) return CUDA_ERROR_INVALID_HANDLE;
  // The braced list needs at least one argument, and all of them must be of type Range, or the
  // loop does not compile.
  for (const auto& [address, bytes] : {ranges...}) {
    if (CUresult status = check_device_range(address, bytes); status != CUDA_SUCCESS) return status;
  }
  return CUDA_SUCCESS;
}

}  // namespace

extern "C" {

CUresult cuMemAlloc_v2(CUdeviceptr* pointer, std::size_t bytes) {
  if (CUresult status = begin_context_call("cuMemAlloc_v2"); status != CUDA_SUCCESS) return status;
  return allocate_device_memory(pointer, bytes);
}

CUresult cuMemFree_v2(CUdeviceptr pointer) {
  if (CUresult status = begin_context_call("cuMemFree_v2"); status != CUDA_SUCCESS) return status;
  return free_device_memory(pointer);
}

CUresult cuMemsetD8Async(CUdeviceptr destination, unsigned char value, std::size_t count, Stream* stream) {
  if (CUresult status = begin_stream_copy("cuMemsetD8Async", stream, Range{destination, count});
      status != CUDA_SUCCESS) {
    return status;
  }
  // The range check comes before this test, so a zero count still has its address checked, and
  // then writes nothing.
  if (count > 0) std::memset(host_address(destination), value, count);
  return CUDA_SUCCESS;
}

CUresult cuMemcpyHtoDAsync_v2(CUdeviceptr destination, const void* source, std::size_t bytes, Stream* stream) {
  if (CUresult status = begin_stream_copy("cuMemcpyHtoDAsync_v2", stream, Range{destination, bytes});
      status != CUDA_SUCCESS) {
    return status;
  }
  // Tested before the null check, so a copy of zero bytes succeeds even with a null source.
  if (bytes == 0) return CUDA_SUCCESS;
  if (source == nullptr) return CUDA_ERROR_INVALID_VALUE;
  // The bytes are copied before the call returns, so the caller may reuse or release the source at
  // once.
  std::memcpy(host_address(destination), source, bytes);
  return CUDA_SUCCESS;
}

CUresult cuMemcpyDtoHAsync_v2(void* destination, CUdeviceptr source, std::size_t bytes, Stream* stream) {
  if (CUresult status = begin_stream_copy("cuMemcpyDtoHAsync_v2", stream, Range{source, bytes});
      status != CUDA_SUCCESS) {
    return status;
  }
  if (bytes == 0) return CUDA_SUCCESS;
  if (destination == nullptr) return CUDA_ERROR_INVALID_VALUE;
  std::memcpy(destination, host_address(source), bytes);
  return CUDA_SUCCESS;
}

CUresult cuMemcpyDtoDAsync_v2(CUdeviceptr destination, CUdeviceptr source, std::size_t bytes, Stream* stream) {
  if (CUresult status =
          begin_stream_copy("cuMemcpyDtoDAsync_v2", stream, Range{destination, bytes}, Range{source, bytes});
      status != CUDA_SUCCESS) {
    return status;
  }
  // Both ranges may lie in one allocation and overlap, as when 8 bytes move from address p to p +
  // 4; memcpy would be undefined there.
  if (bytes > 0) std::memmove(host_address(destination), host_address(source), bytes);
  return CUDA_SUCCESS;
}

}  // extern "C"
