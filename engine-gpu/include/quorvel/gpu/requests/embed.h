// The embed entry points: one image, or a batch whose decoding overlaps its
// inference, through a loaded image encoder.
#pragma once

#include <span>
#include <vector>

#include "quorvel/gpu/engine/model_handle.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/manifest/model_manifest.h"
#include "quorvel/types/result.h"
#include "quorvel/types/vision_results.h"

namespace quorvel::embed {

// The audio-model refusal, then "Model '{}' is not an image encoder
// (postprocessing: {}). Use embed() only with encoder models." for any method
// but embedding.
Result<void> validate_image_encoder(const ModelManifest& manifest);

// The embedding of one image. Checks, in order: "Engine has been freed",
// "Model has been unloaded", validate_image_encoder; then the encoder runs
// under the engine's shared decoder (panicked_call_error("engine JpegDecoder
// lock poisoned", the model's id) after one of its calls panicked there) and
// its result or error is returned unchanged; an allocation that fails gives
// "out of memory: {} bytes could not be allocated".
Result<EmbedResult> embed(const ModelHandle& handle, const ImageInput& image);

// One embedding per image, in input order, or one error for the whole batch
// (nothing partial). An empty list gives an empty list before any check.
// Images go through in chunks of inference_chunk_size(): while the calling
// thread infers one chunk, a helper thread prepares the next one, spreading
// its images over one worker per decoder of the engine's pool (a chunk of one
// image, or an empty pool, is prepared with the shared decoder). Every thread
// is joined before the call returns. An allocation that fails while an image
// is prepared, or a chunk inferred, fails the batch with the out-of-memory
// error, never an exception.
Result<std::vector<EmbedResult>> embed_batch(const ModelHandle& handle, std::span<const ImageInput> images);

}  // namespace quorvel::embed
