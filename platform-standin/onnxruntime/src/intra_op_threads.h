// How many intra-op threads a session that plays the GPU gets on the CPU.
#pragma once

#include <cstdint>

namespace quorvel::standin {

// The thread count for a model of `model_bytes` bytes on `cores` cores.
//
// The rule, from measurements on an 8-core machine: small models (a
// BlazeFace-size detector, ~0.3 GFLOPs) run fastest on 1-2 threads, since each
// of their many short operators pays a hand-over to every extra thread, while
// YOLO-size models (~5 GFLOPs) need 4-8 (25 ms on 1 thread, 4-7 ms on 8). The
// weight bytes are the model's cost measure known before the session exists:
// convolution networks do work roughly in proportion to their weights. Below
// 1 MiB of model, 2 threads; below 4 MiB, 4; above, every core.
//
// The caller also turns intra-op spinning off: with the runtime's default
// spinning, idle threads burned a third of all CPU time between operators and,
// under load, took the cores the kernels and decoders need.
int intra_op_threads(std::uintmax_t model_bytes, int cores);

}  // namespace quorvel::standin
