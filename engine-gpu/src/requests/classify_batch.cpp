/*
 * Classifies many images in chunks, giving one result per image in input order. The handle and
 * model are checked once up front, and then each chunk of two or more goes to the runner as one
 * batch. A chunk whose batch fails, or that holds one image, goes through classify image by image,
 * so one bad image need not cost its neighbours their results.
 */
#include <algorithm>
#include <string>

#include "classify_call.h"
#include "quorvel/gpu/models/classifier.h"
#include "quorvel/gpu/requests/classify.h"
#include "quorvel/types/logging.h"

namespace quorvel::classify {
namespace {

constexpr const char* kLogTarget = "quorvel_engine::classify";

// The runner's batch call for a chunk of two or more images; none when it
// failed or miscounted (after the warning), so that the chunk is retried
// image by image.
std::optional<std::vector<ClassifyResult>> classify_chunk_on_gpu(const ClassifierCall& call,
                                                                 std::span<const ImageInput> chunk,
                                                                 std::optional<std::uint32_t> top_k) {
  const std::string& model_id = call.model->manifest->id;
  auto batch = call.runner->classify_batch(call.engine->runner_request(), chunk, top_k);
  if (!batch) {
    log_event(
        LogLevel::Warn, kLogTarget, "GPU classifier batch failed; retrying per crop",
        {{"model_id", model_id}, {"batch_len", std::to_string(chunk.size())}, {"error", batch.error().display()}});
    return std::nullopt;
  }
  // Results are matched to images by position, so a batch of 8 that returns 7 cannot be used:
  // nothing tells which image is missing.
  if (batch->size() != chunk.size()) {
    log_event(LogLevel::Warn, kLogTarget, "GPU classifier batch returned the wrong result count; retrying per crop",
              {{"model_id", model_id},
               {"expected", std::to_string(chunk.size())},
               {"actual", std::to_string(batch->size())}});
    return std::nullopt;
  }
  return std::move(batch).value();
}

}  // namespace

// The outer Result fails only when the call cannot be opened. Later failures sit in the inner
// Result of the image concerned, and an empty input gives an empty vector.
Result<std::vector<Result<ClassifyResult>>> classify_batch(const ModelHandle& handle,
                                                           std::span<const ImageInput> images,
                                                           std::optional<std::uint32_t> top_k,
                                                           std::uint32_t batch_size) {
  QUORVEL_TRY(const ClassifierCall call, open_classifier_call(handle));
  // A batch size of 0 would leave `begin` where it is and loop forever, so it counts as 1.
  const std::size_t chunk_size = std::max<std::size_t>(batch_size, 1);
  std::vector<Result<ClassifyResult>> results;
  results.reserve(images.size());
  for (std::size_t begin = 0; begin < images.size(); begin += chunk_size) {
    // The last chunk may be shorter: 9 images in chunks of 4 give 4, 4 and 1, and the final one
    // skips the batch call.
    const std::span<const ImageInput> chunk = images.subspan(begin, std::min(chunk_size, images.size() - begin));
    if (chunk.size() > 1) {
      if (auto classified = classify_chunk_on_gpu(call, chunk, top_k)) {
        for (ClassifyResult& result : *classified) results.emplace_back(std::move(result));
        continue;
      }
    }
    for (const ImageInput& image : chunk) results.push_back(classify(handle, image, top_k));
  }
  return results;
}

}  // namespace quorvel::classify
