// Taking one of the engine's JPEG decoders for a call of a model: the model's
// first call after one of its calls panicked under the decoder's lock is
// refused; other models' calls use the decoder on.
#pragma once

#include <string_view>

#include "quorvel/gpu/engine/guarded_decoder.h"
#include "quorvel/types/result.h"

namespace quorvel {

// Blocks until the decoder is free, for a call of model `model_id`. Error:
// panicked_call_error("engine JpegDecoder lock poisoned", `model_id`).
inline Result<GuardedDecoder::Access> lock_engine_decoder(const GuardedDecoder& decoder, std::string_view model_id) {
  GuardedDecoder::Access access = decoder.lock(model_id);
  if (access.locked.poisoned) return panicked_call_error("engine JpegDecoder lock poisoned", model_id);
  return access;
}

}  // namespace quorvel
