// Device memory of the stand-in: host allocations tracked in a table, under a
// total size cap, with freed blocks cached for reuse. Addresses inside a tracked allocation are
// bounds-checked; other addresses are taken as host memory, because ONNX
// Runtime hands the engine host allocations as "device" outputs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cuda_errors.h"

namespace quorvel_standin {

using CUdeviceptr = std::uint64_t;

// Allocates `bytes` bytes; like the driver's, their contents are undefined
// (cuMemsetD8 zeroes). CUDA_ERROR_INVALID_VALUE for 0 bytes,
// CUDA_ERROR_OUT_OF_MEMORY beyond the cap (QUORVEL_STANDIN_DEVICE_MEMORY_BYTES,
// default 8 GiB in total).
CUresult allocate_device_memory(CUdeviceptr* pointer, std::size_t bytes);

// CUDA_ERROR_INVALID_VALUE unless `pointer` is the start of a live allocation.
CUresult free_device_memory(CUdeviceptr pointer);

// CUDA_ERROR_INVALID_VALUE for a null address, or when [address, address +
// bytes) starts inside a tracked allocation and runs past its end.
CUresult check_device_range(CUdeviceptr address, std::size_t bytes);

}  // namespace quorvel_standin
