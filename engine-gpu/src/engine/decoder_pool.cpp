/*
 * Keeps JPEG decoders that callers pick by index. create builds the first ones and fails as a
 * whole if one of them fails, while entry adds more on demand. The mutex guards the vector, not
 * the decoding; since the vector holds owning pointers, growth leaves decoders handed out earlier
 * at their addresses.
 */
#include "quorvel/gpu/engine/decoder_pool.h"

#include <cassert>

namespace quorvel {
namespace {

Result<std::unique_ptr<GuardedDecoder>> make_decoder(const std::shared_ptr<const cuda::CudaContext>& context) {
  QUORVEL_TRY(JpegDecoder decoder, JpegDecoder::create(context, JpegDecoder::FallbackReport::Warn));
  return std::make_unique<GuardedDecoder>(std::move(decoder));
}

}  // namespace

Result<DecoderPool> DecoderPool::create(std::shared_ptr<const cuda::CudaContext> context, std::size_t size) {
  std::vector<std::unique_ptr<GuardedDecoder>> decoders;
  decoders.reserve(size);
  for (std::size_t index = 0; index < size; ++index) {
    QUORVEL_TRY(std::unique_ptr<GuardedDecoder> decoder, make_decoder(context));
    decoders.push_back(std::move(decoder));
  }
  return DecoderPool(std::move(context), std::move(decoders));
}

// The mutex is not moved: the new pool has its own, and the source's is held while its vector is
// taken.
DecoderPool::DecoderPool(DecoderPool&& other) noexcept : context_(std::move(other.context_)), workers_(other.workers_) {
  const std::lock_guard lock(other.mutex_);
  decoders_ = std::move(other.decoders_);
}

std::size_t DecoderPool::size() const {
  const std::lock_guard lock(mutex_);
  return decoders_.size();
}

const GuardedDecoder* DecoderPool::entry(std::size_t index) const {
  const std::lock_guard lock(mutex_);
  // With 2 decoders, index 3 creates numbers 2 and 3. Those made before a failure stay, so a later
  // call resumes from there.
  while (decoders_.size() <= index) {
    Result<std::unique_ptr<GuardedDecoder>> decoder = make_decoder(context_);
    if (!decoder) {
      // The caller decodes with its runner's or the engine's shared decoder
      // instead, in turn with others: slower, the same pixels.
      ignore_error(std::move(decoder));
      return nullptr;
    }
    decoders_.push_back(std::move(decoder).value());
  }
  return decoders_[index].get();
}

// The index must be below size(), since this lookup creates nothing.
const GuardedDecoder& DecoderPool::operator[](std::size_t index) const {
  const std::lock_guard lock(mutex_);
  assert(index < decoders_.size() && "a decoder beyond the pool's size");
  return *decoders_[index];
}

}  // namespace quorvel
