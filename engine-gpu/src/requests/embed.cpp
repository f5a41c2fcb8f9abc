/*
 * Turns images into embeddings with an encoder model, one image at a time or as a batch. Both
 * paths first open the model handle into a call that holds the engine, the model and its runner,
 * and then lock a decoder to prepare the pixels. A batch is cut into chunks: one callback prepares
 * a chunk, another runs the encoder on a prepared chunk. Within a chunk the images go either to
 * the workers of the decoder pool or, in order, through the engine's shared decoder.
 */
#include "quorvel/gpu/requests/embed.h"

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "classify_decoder_lock.h"
#include "quorvel/core/image/decode_budget.h"
#include "quorvel/gpu/models/encoder.h"
#include "quorvel/gpu/requests/detect.h"
#include "quorvel/gpu/requests/embed_chunk_size.h"
#include "quorvel/gpu/requests/embed_decode_workers.h"
#include "quorvel/gpu/requests/embed_overlap.h"
#include "quorvel/types/allocation.h"
#include "quorvel/types/stop_scope.h"
#include "runner_call.h"

namespace quorvel::embed {
namespace {

QuorvelEngineError not_image_encoder(const ModelManifest& manifest) {
  return QuorvelEngineError::not_image_encoder(manifest.id, std::string(manifest.postprocess_method.spelling()));
}

using EncoderCall = requests::RunnerCall<const EncoderModel>;

// An embedding manifest is always loaded as an encoder; anything else is
// refused alike.
Result<EncoderCall> open_encoder_call(const ModelHandle& handle) {
  // The same refusal serves twice: for a manifest whose postprocess kind is not an embedding, and
  // for a model loaded as another runner class.
  return requests::open_runner_call<const EncoderModel>(handle, validate_image_encoder, not_image_encoder);
}

// Prepares one image; an allocation that fails fails that image alone
// ("out of memory: {} bytes could not be allocated"). Its picture stays
// counted in the decode budget until it is prepared.
Result<PreprocessedImage> preprocess_one(const EncoderModel& encoder, const EngineInner& engine, JpegDecoder& decoder,
                                         const ImageInput& image) {
  const image::HeldDecodes held_decodes;
  return memory_net(std::nullopt, [&] { return encoder.preprocess(engine.runner_request(&decoder), image); });
}

// One decode worker of a chunk: it keeps its pool decoder locked for its
// whole run and prepares whichever images it is given.
struct PoolDecoderWorker {
  GuardedDecoder::Access decoder;
  const EncoderModel& encoder;
  const EngineInner& engine;
  std::span<const ImageInput> chunk;

  Result<PreprocessedImage> operator()(std::size_t image_index) const {
    return preprocess_one(encoder, engine, decoder.decoder, chunk[image_index]);
  }
};

// `model_id` names the encoder's model, whose call takes the decoders.
Result<std::vector<PreprocessedImage>> prepare_chunk(const EncoderModel& encoder, std::string_view model_id,
                                                     const EngineInner& engine, std::span<const ImageInput> chunk) {
  // One image gains nothing from several workers, so it takes the shared decoder, as does any
  // chunk when the pool is empty. With 3 pool workers, a chunk of 5 goes to the pool and a chunk
  // of 1 does not.
  if (chunk.size() != 1 && engine.decoder_pool.workers() > 0) {
    return prepare_with_workers(
        engine.decoder_pool.workers(), chunk.size(), [&](std::size_t worker_index) -> Result<PoolDecoderWorker> {
          // The lock is taken once for each worker, not for each image; if it fails, the error is
          // returned in place of a worker.
          QUORVEL_TRY(GuardedDecoder::Access decoder, lock_engine_decoder(engine.decoder_pool[worker_index], model_id));
          return PoolDecoderWorker{std::move(decoder), encoder, engine, chunk};
        });
  }
  QUORVEL_TRY(GuardedDecoder::Access decoder, lock_engine_decoder(engine.shared_decoder, model_id));
  return decoder.run([&]() -> Result<std::vector<PreprocessedImage>> {
    std::vector<PreprocessedImage> prepared;
    prepared.reserve(chunk.size());
    for (const ImageInput& image : chunk) {
      // Tested before each image, so a stop takes effect between images and drops those this chunk
      // has already prepared.
      if (stop_requested()) return stopped_error();
      QUORVEL_TRY(PreprocessedImage one, preprocess_one(encoder, engine, decoder.decoder, image));
      prepared.push_back(std::move(one));
    }
    return prepared;
  });
}

}  // namespace

Result<void> validate_image_encoder(const ModelManifest& manifest) {
  // Goes first so that an audio model gets its own error and not the one for a model that is no
  // image encoder.
  if (auto vision = detect::refuse_audio_model(manifest); !vision) return vision;
  if (manifest.postprocess_method.kind() != PostprocessKind::Embedding) return not_image_encoder(manifest);
  return ok();
}

Result<EmbedResult> embed(const ModelHandle& handle, const ImageInput& image) {
  QUORVEL_TRY(const EncoderCall call, open_encoder_call(handle));
  const EngineInner& engine = *call.engine;
  // The lock lives until the return, so it spans the encoder's run as well as the decoding.
  QUORVEL_TRY(const GuardedDecoder::Access decoder,
              lock_engine_decoder(engine.shared_decoder, call.model->manifest->id));
  return memory_net(std::nullopt, [&] { return call.runner->embed(engine.runner_request(&decoder.decoder), image); });
}

Result<std::vector<EmbedResult>> embed_batch(const ModelHandle& handle, std::span<const ImageInput> images) {
  // Answered before the handle is looked at, so an empty batch succeeds even on a handle that is
  // no longer usable.
  if (images.empty()) return std::vector<EmbedResult>{};
  QUORVEL_TRY(const EncoderCall call, open_encoder_call(handle));
  const EngineInner& engine = *call.engine;
  const EncoderModel& encoder = *call.runner;
  return infer_overlapped(
      images.size(), inference_chunk_size(),
      [&](std::size_t begin, std::size_t end) {
        // The range is half open: begin 4 and end 8 give the four images 4 to 7.
        return prepare_chunk(encoder, call.model->manifest->id, engine, images.subspan(begin, end - begin));
      },
      [&](std::vector<PreprocessedImage>& prepared, Clock::time_point start) {
        return memory_net(std::nullopt, [&] { return encoder.infer_prepared(engine.context, prepared, start); });
      });
}

}  // namespace quorvel::embed
