// Runs a kernel's grid on the host: blocks are spread over the persistent
// worker pool and the launching thread; the threads of a block run one after another, or, when the kernel
// synchronises them, as fibers that yield to each other at every barrier.
#pragma once

#include "host_kernel.h"
#include "kernel_coordinates.h"

namespace quorvel_standin {

struct GridShape {
  Uint3 grid;
  Uint3 block;
};

// Returns when every thread of the grid has finished. Throws std::bad_alloc
// when a thread that ran blocks found no memory for a cooperative block.
void run_grid(const BoundKernel& kernel, const GridShape& shape, bool cooperative);

}  // namespace quorvel_standin
