// The image encoder runner ("embedding" over an image method): one vector per
// image. Preparation and inference are separate so that a batch can decode
// the next images while the current ones run. It owns no JPEG decoder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/gpu/cuda/context.h"
#include "quorvel/gpu/cuda/device_buffer.h"
#include "quorvel/gpu/decode/jpeg_decoder.h"
#include "quorvel/gpu/models/image_session.h"
#include "quorvel/gpu/models/runner_kind.h"
#include "quorvel/gpu/models/runner_request.h"
#include "quorvel/gpu/models/runner_support.h"
#include "quorvel/gpu/models/session_binding.h"
#include "quorvel/gpu/ort/memory_info.h"
#include "quorvel/gpu/ort/value.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/manifest/model_manifest.h"
#include "quorvel/types/result.h"
#include "quorvel/types/vision_results.h"

namespace quorvel {

// One encoder input prepared in device memory; dropping it frees the buffer.
struct PreprocessedImage {
  cuda::DeviceBuffer tensor;  // 3 × input_height × input_width floats, NCHW
  std::uint32_t input_width;
  std::uint32_t input_height;
  std::uint32_t source_width;
  std::uint32_t source_height;
};

namespace encoder {

// Load-time check: exactly one output, a float32 or float16 tensor of [D] or
// [B, D] (B -1 or positive); a dynamic D needs [embedding] dim ("Invalid
// manifest: {}" with "dynamic embedding dim; set [embedding] dim = <N>"), a
// static one must equal it when set. Other failures: "Model '{}' output
// shape {} does not match expected postprocessing method '{}'."
Result<void> validate_output_shape_embedding(std::span<const ort::ValueInfo> outputs, const ModelManifest& manifest);

// The rows of the named output for a batch of `batch`, float16 widened.
Result<std::vector<std::vector<float>>> extract_embeddings(const ort::Value& output, std::size_t batch,
                                                           const ModelManifest& manifest);

// postprocess::finalize_embedding, its value errors naming `model_id`.
Result<void> finalize_embedding_for_model(std::span<float> row, bool normalize, const std::string& model_id);

}  // namespace encoder

class EncoderModel {
 public:
  // Refuses audio methods, other postprocessing methods, a missing
  // input_size, normalization "none", layout nhwc and fp16 without file_fp16
  // (each "Invalid manifest: {}" naming the model); builds the session;
  // checks the first input is float32 and the output's shape.
  static Result<std::shared_ptr<EncoderModel>> load(const std::shared_ptr<const cuda::CudaContext>& context,
                                                    const ModelManifest& manifest,
                                                    const std::filesystem::path& model_dir);

  static constexpr RunnerKind kind = RunnerKind::Encoder;
  // Images are decoded with the request's lent decoder.
  static constexpr bool borrows_decoder = true;

  // Decodes with the request's decoder and queues the kernels on the default
  // stream without waiting. Takes no runner lock.
  Result<PreprocessedImage> preprocess(const RunnerRequest& request, const ImageInput& image) const;

  // One run over all the prepared images (one run per image when the model's
  // batch is a static 1), times measured from `start` and shared equally
  // within a run. One error for the whole list; an empty list gives an empty
  // result without touching the session.
  Result<std::vector<EmbedResult>> infer_prepared(const std::shared_ptr<const cuda::CudaContext>& context,
                                                  std::span<const PreprocessedImage> images,
                                                  models::Clock::time_point start) const;

  // preprocess then infer_prepared for one image, timed from entry.
  Result<EmbedResult> embed(const RunnerRequest& request, const ImageInput& image) const;

  const ModelManifest& manifest() const { return *manifest_; }

  struct Parts;
  explicit EncoderModel(Parts parts);

 private:
  Result<std::vector<EmbedResult>> infer_one_run(const std::shared_ptr<const cuda::CudaContext>& context,
                                                 std::span<const PreprocessedImage> images,
                                                 models::Clock::time_point start) const;

  std::shared_ptr<const ModelManifest> manifest_;
  models::SessionBinding binding_;
  int device_ordinal_;
};

}  // namespace quorvel
