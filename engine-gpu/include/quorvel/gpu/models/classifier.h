// The image classifier runner ("softmax" / "sigmoid" over an image method).
// It owns its session but no JPEG decoder: single images are decoded with the
// engine's shared decoder, which the caller locks and lends for the decode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/image/image.h"
#include "quorvel/gpu/cuda/context.h"
#include "quorvel/gpu/decode/jpeg_decoder.h"
#include "quorvel/gpu/kernels/image_kernels.h"
#include "quorvel/gpu/kernels/normalize_stats.h"
#include "quorvel/gpu/models/decoded_image.h"
#include "quorvel/gpu/models/image_session.h"
#include "quorvel/gpu/models/runner_kind.h"
#include "quorvel/gpu/models/runner_request.h"
#include "quorvel/gpu/models/session_binding.h"
#include "quorvel/gpu/ort/memory_info.h"
#include "quorvel/gpu/ort/value.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/manifest/model_manifest.h"
#include "quorvel/types/result.h"
#include "quorvel/types/vision_results.h"

namespace quorvel {

namespace classifier {

// The host preparation's constants: "unit" or unset, "imagenet", and "none"
// (standard deviation 1/255, which keeps the tensor in 0..255).
NormalizeStats host_normalize_stats(std::optional<Normalization> normalization);

// An image of exactly `input_size` as a 3 × height × width tensor: plane k
// holds (v_k / 255 − mean[k]) / std[k], v being R, G, B or, with `bgr`,
// B, G, R — the constants follow the plane, not the colour. The length
// check's error passes unchanged.
Result<std::vector<float>> rgb_to_host_nchw(const RgbImage& image, UnsignedPair input_size, bool bgr,
                                            const NormalizeStats& stats);

// The image decoded again on the host, nearest-resized to `input_size`, then as above.
Result<std::vector<float>> resize_host_nchw(const ImageInput& image, UnsignedPair input_size, bool bgr,
                                            const NormalizeStats& stats);

// The image decoded again on the host, resize-cropped to `input_size`, then as above.
Result<std::vector<float>> resize_crop_host_nchw(const ImageInput& image, UnsignedPair input_size,
                                                 const ResizeCropConfig& settings, Interpolation interpolation,
                                                 bool bgr, const NormalizeStats& stats);

// Load-time check of the first output: [N] or [B, N] with B 1 or -1, and N
// -1, or any N without labels, or the label count. "Model '{}' output shape
// {} does not match expected postprocessing method '{}'."
Result<void> validate_output_shape_classifier(std::span<const ort::ValueInfo> outputs, std::string_view model_id,
                                              std::size_t label_count, std::string_view method);

// The session's output read as rows of logits: rank 1 is one row, rank 2 as
// it is; any other rank "Unexpected classifier output rank {}; expected 1 or
// 2" ("ONNX Runtime error: {}").
struct ClassifierRows {
  std::vector<float> values;
  std::size_t rows = 0;
  std::size_t columns = 0;
};
Result<ClassifierRows> read_classifier_rows(const ort::Value& output);

// Row `row` decoded with softmax, or sigmoid when the method is sigmoid.
Result<std::vector<Classification>> extract_classifier_top_k(const ClassifierRows& logits, std::size_t row,
                                                             std::span<const std::string> labels,
                                                             std::optional<std::uint32_t> top_k,
                                                             PostprocessKind method);

}  // namespace classifier

class ClassifierModel {
 public:
  // Refuses audio methods, other postprocessing methods, a missing
  // input_size, letterbox, layout nhwc and fp16 without file_fp16 (each
  // "Invalid manifest: {}" naming the model); reads the labels; builds the
  // session; checks the first input is float32 and the output shape against
  // the label count. Errors of the label reader and the session pass unchanged.
  static Result<std::shared_ptr<ClassifierModel>> load(const std::shared_ptr<const cuda::CudaContext>& context,
                                                       const ModelManifest& manifest,
                                                       const std::filesystem::path& model_dir);

  static constexpr RunnerKind kind = RunnerKind::Classifier;
  // Single images are decoded with the request's lent decoder.
  static constexpr bool borrows_decoder = true;

  // One image: decoded with the request's decoder, prepared by
  // the GPU kernels (resize, resize_crop) or on the host (resize with
  // nearest, resize_crop with nearest or bicubic), run on device memory —
  // or from a host copy when QUORVEL_ENGINE_GPU_CLASSIFIER_HOST_ROUNDTRIP is
  // exactly "1", read on every call — and decoded to the top_k classes:
  // decode_image, then classify_decoded.
  Result<ClassifyResult> classify(const RunnerRequest& request, const ImageInput& image,
                                  std::optional<std::uint32_t> top_k) const;

  // The first stage: the device check, the file read, the decode with the
  // request's decoder (the only stage that uses it) and the preparation of
  // the model input, up to the stream's synchronisation before the run.
  Result<models::DecodedImage> decode_image(const RunnerRequest& request, const ImageInput& image) const;

  // The second stage: the run and the top_k classes.
  Result<ClassifyResult> classify_decoded(const RunnerRequest& request, const models::DecodedImage& decoded,
                                          std::optional<std::uint32_t> top_k) const;

  // Several images in one run, prepared on the host (resize with nearest
  // only): one result per image in input order, each with the same share of
  // the time, or one error for all. A model with a static batch of 1 takes
  // only a single image.
  Result<std::vector<ClassifyResult>> classify_batch(const RunnerRequest& request, std::span<const ImageInput> images,
                                                     std::optional<std::uint32_t> top_k) const;

  const ModelManifest& manifest() const { return *manifest_; }
  const std::vector<std::string>& labels() const { return *labels_; }

  struct Parts;
  explicit ClassifierModel(Parts parts);

 private:
  // The model tensor of one image in device memory.
  Result<cuda::DeviceBuffer> prepare(const cuda::CudaStream& stream, const ImageKernels& kernels,
                                     const GpuRgbImage& decoded, const ImageInput& image) const;
  // Runs the session on one input tensor and reads its output's rows.
  Result<classifier::ClassifierRows> run(const ort::Value& input) const;

  std::shared_ptr<const ModelManifest> manifest_;
  std::shared_ptr<const std::vector<std::string>> labels_;
  models::SessionBinding binding_;
  int device_ordinal_;
};

}  // namespace quorvel
