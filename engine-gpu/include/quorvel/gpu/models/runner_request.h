// What the engine lends a runner for one request: every runner entry takes
// this one context, whatever the request kind.
#pragma once

#include <cassert>
#include <memory>

#include "quorvel/gpu/cuda/context.h"
#include "quorvel/gpu/decode/jpeg_decoder.h"
#include "quorvel/gpu/kernels/image_kernels.h"

namespace quorvel {

struct RunnerRequest {
  // The engine's context; a runner refuses one on another device than its own.
  std::shared_ptr<const cuda::CudaContext> context;
  const ImageKernels& kernels;
  // Locked by the caller for the whole call (a first stage, `decode_image`,
  // is the only stage that decodes). Always set for the runners that declare
  // `borrows_decoder` and own no decoder. A batch's helpers lend one, each its
  // own, to the detectors too: the YOLO-style detector then decodes with it,
  // so that its images decode in parallel rather than one at a time on its own
  // decoder (the tiled detector keeps its own, which reports fallbacks
  // silently). Null otherwise.
  JpegDecoder* decoder = nullptr;

  JpegDecoder& lent_decoder() const {
    assert(decoder != nullptr && "a decoder-borrowing runner was called without a lent decoder");
    return *decoder;
  }
};

}  // namespace quorvel
