// Lets the engine's CUDA C kernel sources compile as host C++ inside the
// stand-in driver. Rules for kernel sources: entry points are
// `extern "C" __global__ void name(...)`; helpers are `__device__ T name(...)`
// (no further `static` or `inline`); block-shared arrays are `__shared__`
// declarations inside the kernel; the kernel uses no headers.
#pragma once

#include <math.h>

#include <cmath>

#include "kernel_coordinates.h"

#define __global__
#define __device__ static inline
#define __forceinline__
// Each worker thread runs one block at a time, so thread-local storage is
// exactly the block's shared memory.
#define __shared__ static thread_local
#define __syncthreads() ::quorvel_standin::sync_threads()
#define threadIdx (::quorvel_standin::kernel_coordinates.thread_idx)
#define blockIdx (::quorvel_standin::kernel_coordinates.block_idx)
#define blockDim (::quorvel_standin::kernel_coordinates.block_dim)
#define gridDim (::quorvel_standin::kernel_coordinates.grid_dim)

struct float2 {
  float x;
  float y;
};

inline int min(int a, int b) { return a < b ? a : b; }
inline int max(int a, int b) { return a > b ? a : b; }
inline unsigned int min(unsigned int a, unsigned int b) { return a < b ? a : b; }
inline unsigned int max(unsigned int a, unsigned int b) { return a > b ? a : b; }
inline float min(float a, float b) { return fminf(a, b); }
inline float max(float a, float b) { return fmaxf(a, b); }

// The fast single-precision intrinsics, computed at full precision on the host.
inline float __sinf(float x) { return sinf(x); }
inline float __cosf(float x) { return cosf(x); }
inline float __expf(float x) { return expf(x); }
inline float __logf(float x) { return logf(x); }
// Round-to-nearest product and sum, never fused: the host build does not
// contract floating point, so the plain operators round each step already.
inline float __fmul_rn(float a, float b) { return a * b; }
inline float __fadd_rn(float a, float b) { return a + b; }
