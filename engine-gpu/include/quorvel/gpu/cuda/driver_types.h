// The few CUDA driver API types and constants the engine uses, declared from
// the driver's documented interface (no vendor header is included).
#pragma once

#include <cstdint>

namespace quorvel::cuda {

using CUresult = int;
using CUdevice = int;
using CUdeviceptr = std::uint64_t;

struct CUctx_st;
struct CUstream_st;
struct CUevent_st;
struct CUmod_st;
struct CUfunc_st;
using CUcontext = CUctx_st*;
using CUstream = CUstream_st*;
using CUevent = CUevent_st*;
using CUmodule = CUmod_st*;
using CUfunction = CUfunc_st*;

inline constexpr CUresult kCudaSuccess = 0;
inline constexpr CUresult kCudaErrorOutOfMemory = 2;

// CUdevice_attribute values.
inline constexpr int kAttributeComputeCapabilityMajor = 75;
inline constexpr int kAttributeComputeCapabilityMinor = 76;

// cuStreamCreate flag: no implicit synchronisation with the legacy default stream.
inline constexpr unsigned int kStreamNonBlocking = 0x1;

// cuEventCreate flag: the default event kind.
inline constexpr unsigned int kEventDefault = 0x0;

}  // namespace quorvel::cuda
