// The single-pass detector runner: one image, one model run, decoded with the
// manifest's postprocessing method ("yolo_e2e", "kovabin_v5a", "rtdetr_topk",
// "retinanet_soft_nms"). Shared by every request on the model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/core/postprocess/detect_overrides.h"
#include "quorvel/gpu/cuda/context.h"
#include "quorvel/gpu/cuda/device_buffer.h"
#include "quorvel/gpu/decode/jpeg_decoder.h"
#include "quorvel/gpu/models/decoded_image.h"
#include "quorvel/gpu/models/runner_kind.h"
#include "quorvel/gpu/models/runner_request.h"
#include "quorvel/gpu/models/session_binding.h"
#include "quorvel/gpu/ort/value_info.h"
#include "quorvel/gpu/trt/ep.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/manifest/model_manifest.h"
#include "quorvel/types/poisonable_mutex.h"
#include "quorvel/types/result.h"
#include "quorvel/types/vision_results.h"

namespace quorvel {

namespace yolo {

// QUORVEL_ENGINE_GPU_YOLO_CONV_SEARCH, read whenever a session is built:
// "exhaustive" or "default" (trimmed, any case), heuristic otherwise.
trt::ConvolutionSearch convolution_search_from_environment();

// Load-time check of the first declared output against the method: rank 2
// or 3 (rank 3 led by 1 or -1), last dimension 6 (at least 6 for
// kovabin_v5a) or -1, rows positive or -1. "Model '{}' output shape {} does
// not match expected postprocessing method '{}'." with "no outputs" or the
// dimension list.
Result<void> validate_output_shape(std::span<const ort::ValueInfo> outputs, std::string_view model_id,
                                   PostprocessKind method);

}  // namespace yolo

// The model output of one run as rows × columns.
struct DetectorOutput {
  std::vector<float> values;
  std::size_t rows = 0;
  std::size_t columns = 0;
};

// Durations of one run in milliseconds.
struct InferenceTimings {
  double dtoh_in = 0;  // the host round trip's input copy; 0 on device memory
  double infer = 0;
  double extract = 0;
};

class YoloModel {
 public:
  // Checks the method pair, input_size, layout and normalisation, reads the
  // labels, builds the session (one thread each way, the convolution search
  // from the environment) and checks its first output's shape, first input's
  // and first output's element types, then creates the runner's JPEG decoder.
  // QUORVEL_ENGINE_GPU_YOLO_HOST_ROUNDTRIP is read here: exactly "1" feeds
  // every run from a host copy of the tensor. Errors are returned as the
  // failing step gives them; nothing is logged.
  static Result<std::shared_ptr<YoloModel>> load(const std::shared_ptr<const cuda::CudaContext>& context,
                                                 const ModelManifest& manifest, const std::filesystem::path& model_dir);

  static constexpr RunnerKind kind = RunnerKind::Yolo;

  // The detections of one image with their image size and the processing
  // time in milliseconds (file read and decode included), decoded with the
  // runner's own decoder and prepared by the request's kernels: decode_image,
  // then detect_decoded. The request's context must be the one the runner was
  // loaded on.
  Result<DetectResult> detect(const RunnerRequest& request, const ImageInput& image,
                              const DetectOverrides& overrides) const;

  // The first stage: the device check, the file read, the decode (with the
  // request's lent decoder, if any, else under the runner's decoder lock for
  // encoded bytes) and the preparation of the model's input by the request's
  // kernels.
  Result<models::DecodedImage> decode_image(const RunnerRequest& request, const ImageInput& image) const;

  // The second stage: the run and the output's decoding; logs the "detect
  // stages" trace with the first stage's read, decode and preparation times.
  Result<DetectResult> detect_decoded(const RunnerRequest& request, const models::DecodedImage& decoded,
                                      const DetectOverrides& overrides) const;

  // One run on a 3 × height × width tensor in device memory:
  // the first output as rows × columns and the run's timings. Holds the
  // session lock for the whole run.
  Result<std::pair<DetectorOutput, InferenceTimings>> run_inference_profiled(const cuda::CudaStream& stream,
                                                                             const cuda::DeviceBuffer& tensor,
                                                                             std::uint32_t width,
                                                                             std::uint32_t height) const;

  const ModelManifest& manifest() const { return *manifest_; }
  const std::vector<std::string>& labels() const { return *labels_; }
  bool host_roundtrip() const { return host_roundtrip_; }

  struct Parts;
  explicit YoloModel(Parts parts);

 private:
  std::shared_ptr<const ModelManifest> manifest_;
  std::shared_ptr<const std::vector<std::string>> labels_;
  models::SessionBinding binding_;
  mutable PoisonableExclusiveMutex decoder_mutex_;
  mutable JpegDecoder decoder_;
  UnsignedPair input_size_;
  float pad_value_;
  float default_threshold_;
  int device_ordinal_;
  bool bgr_;
  bool host_roundtrip_;
};

}  // namespace quorvel
