// Taking one of the engine's JPEG decoders for a classification or an
// embedding: the first taker after a panic under its lock is refused.
#pragma once

#include "quorvel/gpu/engine/guarded_decoder.h"
#include "quorvel/types/result.h"

namespace quorvel {

// Blocks until the decoder is free. Error: "ONNX Runtime error: {}" with
// "engine JpegDecoder lock poisoned".
inline Result<GuardedDecoder::Access> lock_engine_decoder(const GuardedDecoder& decoder) {
  GuardedDecoder::Access access = decoder.lock();
  if (access.locked.poisoned) return QuorvelEngineError::ort("engine JpegDecoder lock poisoned");
  return access;
}

}  // namespace quorvel
