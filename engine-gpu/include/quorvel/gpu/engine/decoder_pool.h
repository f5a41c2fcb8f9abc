// The engine's pool of JPEG decoders: the decode workers of embedding batches,
// and one decoder for each helper of an image batch. It is created with the
// embedding workers' count and grows when a batch has more helpers than that;
// a decoder, once made, lives as long as the engine's shared state. Helpers
// hold threads of the process's thread budget, one per core the process may
// use, so the pool never grows past the larger of the two counts.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "quorvel/gpu/cuda/context.h"
#include "quorvel/gpu/engine/guarded_decoder.h"
#include "quorvel/types/result.h"

namespace quorvel {

class DecoderPool {
 public:
  // `size` decoders made one after another; the first failure is returned
  // (JpegDecoder::create's errors) and frees those made.
  static Result<DecoderPool> create(std::shared_ptr<const cuda::CudaContext> context, std::size_t size);

  DecoderPool(DecoderPool&& other) noexcept;
  DecoderPool& operator=(DecoderPool&&) = delete;
  DecoderPool(const DecoderPool&) = delete;
  DecoderPool& operator=(const DecoderPool&) = delete;
  ~DecoderPool() = default;

  // The decoders made at creation: the decode workers of an embedding batch
  // are entries 0 to workers() - 1.
  std::size_t workers() const { return workers_; }

  // How many decoders there are now.
  std::size_t size() const;

  // Entry `index`, which must be below size(). Safe to call from any thread,
  // also while the pool grows.
  const GuardedDecoder& operator[](std::size_t index) const;

  // Entry `index`, made first (with those before it) when the pool is
  // smaller; null when one could not be made (the next call tries again).
  // Safe to call from any thread.
  const GuardedDecoder* entry(std::size_t index) const;

 private:
  DecoderPool(std::shared_ptr<const cuda::CudaContext> context, std::vector<std::unique_ptr<GuardedDecoder>> decoders)
      : context_(std::move(context)), workers_(decoders.size()), decoders_(std::move(decoders)) {}

  std::shared_ptr<const cuda::CudaContext> context_;
  std::size_t workers_;
  mutable std::mutex mutex_;
  // Each decoder stays where it is while the list grows.
  mutable std::vector<std::unique_ptr<GuardedDecoder>> decoders_;  // guarded by mutex_
};

}  // namespace quorvel
