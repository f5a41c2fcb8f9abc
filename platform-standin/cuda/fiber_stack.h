// Minimal fiber switching for cooperative kernel threads (x86-64 System V):
// only the callee-saved registers and the floating-point control words are
// swapped, so a switch costs a few instructions where swapcontext also makes
// two signal-mask system calls.
#pragma once

#include <cstddef>

namespace quorvel_standin {

// Saves the current stack pointer into *save and resumes the fiber whose
// stack pointer is `load`.
extern "C" void quorvel_standin_switch_stack(void** save, void* load);

// Prepares `stack` (of `bytes`) so that the first switch to the returned stack
// pointer calls `entry`, which must never return.
void* prepare_fiber_stack(std::byte* stack, std::size_t bytes, void (*entry)());

}  // namespace quorvel_standin
