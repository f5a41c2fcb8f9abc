// The tiled heatmap-peak detector runner: a large image cut into overlapping
// tiles copied unscaled into the model input, each tile's location-map peaks
// turned into small square boxes, duplicates from the overlaps suppressed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/postprocess/detect_overrides.h"
#include "quorvel/gpu/cuda/context.h"
#include "quorvel/gpu/decode/jpeg_decoder.h"
#include "quorvel/gpu/kernels/image_kernel.h"
#include "quorvel/gpu/kernels/normalize_stats.h"
#include "quorvel/gpu/models/decoded_image.h"
#include "quorvel/gpu/models/guarded_session.h"
#include "quorvel/gpu/models/image_session.h"
#include "quorvel/gpu/models/runner_kind.h"
#include "quorvel/gpu/models/runner_request.h"
#include "quorvel/gpu/models/tiled_image_limits.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/manifest/model_manifest.h"
#include "quorvel/types/poisonable_mutex.h"
#include "quorvel/types/result.h"
#include "quorvel/types/vision_results.h"

namespace quorvel {

namespace tiled {

// Greedy suppression in confidence order: a later detection whose box centre
// (in source pixels) lies closer than `radius` to a kept one is dropped.
void deduplicate_tiled(std::vector<Detection>& detections, float width, float height, float radius);

// Load-time check: the first output has rank 4. "Model '{}' output shape {}
// does not match expected postprocessing method 'heatmap_peaks'."
Result<void> validate_output_shape_tiled(std::span<const ort::ValueInfo> outputs, std::string_view model_id);

// The peak floor of one tile: with the adaptive rule (no class map),
// max(max(t, t × m), 0.1) where m is the tile's largest location value;
// otherwise t.
float peak_floor(float threshold, float location_max, bool adaptive);

}  // namespace tiled

class TiledModel {
 public:
  // Checks strategy "tiled" (overlap below both tile sides), "heatmap_peaks",
  // "resize", normalization, input_size equal to tile_size and layout nchw;
  // builds the session, checks its first input and output, reads the labels,
  // compiles the tile kernel and creates the runner's decoder; normalization
  // "none" is refused last. `image_limits` bound what one image may ask.
  static Result<std::shared_ptr<TiledModel>> load(const std::shared_ptr<const cuda::CudaContext>& context,
                                                  const ModelManifest& manifest, const std::filesystem::path& model_dir,
                                                  const tiled::ImageLimits& image_limits = tiled::kImageLimits);

  static constexpr RunnerKind kind = RunnerKind::Tiled;

  // The detections of one image best first (deduplicated when tiles
  // overlap, capped by the request), its size and the processing time. The
  // runner decodes with its own decoder and its own tile kernel:
  // decode_image, then detect_decoded.
  Result<DetectResult> detect(const RunnerRequest& request, const ImageInput& image,
                              const DetectOverrides& overrides) const;

  // The first stage: the device check, then the file read and the decode
  // under the runner's decoder lock, a read failure reported as a decoding
  // failure.
  Result<models::DecodedImage> decode_image(const RunnerRequest& request, const ImageInput& image) const;

  // The second stage: the request's threshold, the tiles and their runs. An
  // image beyond the image limits fails with the errors of
  // tiled_image_limits.h: too large a tile cover before any tile runs, too many
  // detections at the tile that passes the limit.
  Result<DetectResult> detect_decoded(const RunnerRequest& request, const models::DecodedImage& decoded,
                                      const DetectOverrides& overrides) const;

  const ModelManifest& manifest() const { return *manifest_; }

  struct Parts;
  explicit TiledModel(Parts parts);

 private:
  // Runs one host tile and appends its kept peaks, unless they would take the
  // image's detections past their limit (refused naming `image_input`).
  Result<void> detect_in_tile(std::span<float> tile, std::uint32_t tile_x, std::uint32_t tile_y, float threshold,
                              const GpuRgbImage& image, const ImageInput& image_input,
                              std::vector<Detection>& detections) const;

  std::shared_ptr<const ModelManifest> manifest_;
  std::shared_ptr<const std::vector<std::string>> labels_;
  std::unique_ptr<models::GuardedSession> session_;
  std::string input_name_;
  std::vector<std::string> output_names_;
  kernels::TiledPreprocessKernel kernel_;
  mutable PoisonableExclusiveMutex decoder_mutex_;
  mutable JpegDecoder decoder_;
  UnsignedPair tile_size_;
  std::uint32_t tile_overlap_;
  tiled::ImageLimits image_limits_;
  float peak_threshold_;
  std::uint32_t half_size_;
  bool adaptive_;
  bool bgr_;
  NormalizeStats stats_;
  int device_ordinal_;
};

}  // namespace quorvel
