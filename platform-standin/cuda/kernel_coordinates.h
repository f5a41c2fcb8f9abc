// Where the calling host thread stands in a kernel launch: the values that
// threadIdx, blockIdx, blockDim and gridDim read in host-compiled kernels.
#pragma once

namespace quorvel_standin {

struct Uint3 {
  unsigned int x;
  unsigned int y;
  unsigned int z;
};

struct KernelCoordinates {
  Uint3 thread_idx;
  Uint3 block_idx;
  Uint3 block_dim;
  Uint3 grid_dim;
};

// Set by the grid runner before each kernel thread runs (and each time a
// cooperative thread is resumed). Hidden and constant-initialised, so a read
// is a thread-pointer offset within this library, with no lookup through the
// dynamic linker and no initialisation check.
extern __attribute__((visibility("hidden"))) thread_local constinit KernelCoordinates kernel_coordinates;

// __syncthreads(): waits until every thread of the block has reached it.
void sync_threads();

}  // namespace quorvel_standin
