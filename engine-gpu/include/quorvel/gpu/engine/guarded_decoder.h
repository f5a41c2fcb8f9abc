// A JPEG decoder behind its own mutex: the engine's shared decoder and each
// entry of its decoder pool. Decoder locks are taken before any session lock.
#pragma once

#include <string_view>
#include <utility>

#include "quorvel/gpu/decode/jpeg_decoder.h"
#include "quorvel/types/poisonable_mutex.h"

namespace quorvel {

class GuardedDecoder {
 public:
  explicit GuardedDecoder(JpegDecoder decoder) : decoder_(std::move(decoder)) {}
  GuardedDecoder(const GuardedDecoder&) = delete;
  GuardedDecoder& operator=(const GuardedDecoder&) = delete;

  // The decoder for as long as `guard` lives. `poisoned` tells that an
  // earlier call of the locking model panicked while using it; the caller
  // reports that itself.
  struct Access {
    PoisonableExclusiveMutex::Locked<std::unique_lock<std::mutex>> locked;
    JpegDecoder& decoder;

    // `work()`, which uses the decoder, through the guard's `run`: memory
    // that runs out in it leaves the decoder usable.
    template <class Work>
    decltype(auto) run(Work&& work) {
      return locked.guard.run(std::forward<Work>(work));
    }
  };

  // Blocks until the decoder is free, for a call of model `model_id`. Safe to
  // call from any thread.
  Access lock(std::string_view model_id) const { return Access{mutex_.lock(model_id), decoder_}; }

 private:
  mutable PoisonableExclusiveMutex mutex_;
  mutable JpegDecoder decoder_;
};

}  // namespace quorvel
