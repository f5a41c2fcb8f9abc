// The engine's shared state that outlives it: model handles reach it through
// a weak reference. Immutable after creation, except that each decoder is
// used under its own mutex.
#pragma once

#include <memory>

#include "quorvel/gpu/cuda/context.h"
#include "quorvel/gpu/engine/decoder_pool.h"
#include "quorvel/gpu/engine/guarded_decoder.h"
#include "quorvel/gpu/kernels/image_kernels.h"
#include "quorvel/gpu/models/runner_request.h"
#include "quorvel/types/device.h"
#include "quorvel/types/engine_config.h"

namespace quorvel {

struct EngineInner {
  EngineInner(EngineConfig config, Device device, std::shared_ptr<const cuda::CudaContext> context,
              ImageKernels kernels, JpegDecoder shared_decoder, DecoderPool decoder_pool)
      : config(std::move(config)),
        device(device),
        context(std::move(context)),
        kernels(std::move(kernels)),
        shared_decoder(std::move(shared_decoder)),
        decoder_pool(std::move(decoder_pool)) {}

  EngineConfig config;  // as given; the model directory is read from here
  Device device;        // what the engine reports: always cuda with the ordinal opened
  std::shared_ptr<const cuda::CudaContext> context;
  ImageKernels kernels;
  // Used by single-image classification, locked for the whole call.
  GuardedDecoder shared_decoder;
  // One decoder per decode worker of an embedding batch (may be none), and
  // one per helper of an image batch.
  DecoderPool decoder_pool;

  const std::filesystem::path& model_dir() const { return config.model_dir(); }

  // What a runner entry gets for one request; `decoder` is lent only to the
  // runners that borrow one, locked by the caller.
  RunnerRequest runner_request(JpegDecoder* decoder = nullptr) const {
    return RunnerRequest{context, kernels, decoder};
  }
};

}  // namespace quorvel
