/*
 * Builds a TiledModel from a manifest and a model directory. The manifest is checked first, so
 * that a bad one is refused before the session is opened; the session's declared outputs are
 * checked next, and then labels, preprocessing kernel and decoder are made. The results are
 * gathered in a Parts value, which the constructor moves into the model. Later steps rely on the
 * earlier checks, so their order matters.
 */
#include <algorithm>
#include <optional>
#include <string>

#include "quorvel/gpu/models/runner_support.h"
#include "quorvel/gpu/models/tiled.h"
#include "quorvel/types/manifest/debug_form.h"
#include "quorvel/types/manifest/size_bounds.h"
#include "tiled_parts.h"

namespace quorvel {
namespace {

// Returns the first rule the manifest breaks. Passing also guarantees that the strategy holds
// Tiled settings and that the postprocess kind is HeatmapPeaks, which load counts on when it takes
// those settings out without testing.
Result<void> check_manifest(const ModelManifest& manifest) {
  const auto* tiles = std::get_if<strategy::Tiled>(&manifest.strategy.settings);
  if (tiles == nullptr) {
    return QuorvelEngineError::invalid_manifest("TiledModel requires inference.strategy = \"tiled\", got " +
                                                manifest.strategy.debug_form());
  }
  const auto [tile_w, tile_h] = tiles->tile_size;
  // Manifests built in code skip the manifest reader: its tile rules are asked again.
  if (std::optional<std::string> refusal = size_bounds::tile_refusal(tile_w, tile_h, tiles->tile_overlap)) {
    return QuorvelEngineError::invalid_manifest("TiledModel: " + *refusal);
  }
  if (manifest.postprocess_method.kind() != PostprocessKind::HeatmapPeaks) {
    return QuorvelEngineError::invalid_manifest("TiledModel requires postprocessing.method = \"heatmap_peaks\", got " +
                                                manifest.postprocess_method.debug_form());
  }
  if (manifest.preprocess_method.kind() != PreprocessKind::Resize) {
    return QuorvelEngineError::invalid_manifest(
        "TiledModel only supports preprocessing.method = \"resize\" in Wave 4 MVP, got " +
        manifest.preprocess_method.debug_form());
  }
  // Asks just that the field is present; the value None passes here and is refused in load.
  if (!manifest.normalization) {
    return QuorvelEngineError::invalid_manifest("tiled image manifest missing 'normalization' field");
  }
  if (!manifest.input_size)
    return QuorvelEngineError::invalid_manifest("tiled image manifest missing 'input_size' field");
  // Tiles go to the session at their own size, so the two pairs must be equal in both width and
  // height: an input of 640 by 640 with tiles of 512 by 512 is refused.
  if (*manifest.input_size != tiles->tile_size) {
    return QuorvelEngineError::invalid_manifest(
        "tiled manifest mismatch: input_size = " + display_pair(*manifest.input_size) + " but tile_size = [" +
        std::to_string(tile_w) + ", " + std::to_string(tile_h) +
        "] — they must agree (single-tile inference, no resize)");
  }
  if (manifest.layout != Layout::Nchw) {
    return QuorvelEngineError::invalid_manifest("tiled MVP requires layout = nchw, got " +
                                                debug_value(manifest.layout));
  }
  // Without this, load would have no file to open for an fp16 manifest.
  if (manifest.precision == Precision::Fp16 && !manifest.model_file_fp16) {
    return QuorvelEngineError::invalid_manifest("manifest precision = fp16 requires file_fp16");
  }
  return ok();
}

}  // namespace

namespace tiled {

// Checks the declared rank of the first output, the location map, so an unsuitable model fails at
// load and not at its first tile. The rank of a class map is not looked at here; detect_in_tile
// checks both maps again on the real outputs.
Result<void> validate_output_shape_tiled(std::span<const ort::ValueInfo> outputs, std::string_view model_id) {
  if (outputs.empty()) {
    return QuorvelEngineError::output_shape_mismatch(std::string(model_id), "no outputs", "heatmap_peaks");
  }
  const std::vector<std::int64_t>& dims = outputs.front().dims;
  if (dims.size() == 4) return ok();
  return QuorvelEngineError::output_shape_mismatch(
      std::string(model_id), ort::dims_text(dims) + " (expected rank-4 [N, C, H, W])", "heatmap_peaks");
}

}  // namespace tiled

Result<std::shared_ptr<TiledModel>> TiledModel::load(const std::shared_ptr<const cuda::CudaContext>& context,
                                                     const ModelManifest& manifest,
                                                     const std::filesystem::path& model_dir,
                                                     const tiled::ImageLimits& image_limits) {
  if (auto done = check_manifest(manifest); !done) return std::move(done).error();
  // The result is dereferenced without a test, which relies on check_manifest having run first.
  const std::filesystem::path onnx_path = *models::onnx_file_path(manifest, model_dir);
  QUORVEL_TRY(models::OpenedSession opened,
              models::open_fp32_input_session(*context, manifest, onnx_path, {}, models::Fp16Hint::Shown));
  // Done before the labels, kernel and decoder, so that a model of the wrong shape fails without
  // the cost of making them.
  if (auto done = tiled::validate_output_shape_tiled(opened.declared.outputs, manifest.id); !done) {
    return std::move(done).error();
  }
  QUORVEL_TRY(std::vector<std::string> labels, models::load_manifest_labels(manifest, model_dir));
  QUORVEL_TRY(kernels::TiledPreprocessKernel kernel, kernels::TiledPreprocessKernel::compile(context));
  QUORVEL_TRY(JpegDecoder decoder, JpegDecoder::create(context, JpegDecoder::FallbackReport::Silent));
  // Refused only now, after everything else was built, as it always has been.
  if (manifest.normalization == Normalization::None) {
    return QuorvelEngineError::invalid_manifest("tiled GPU preprocess does not support normalization = none yet");
  }
  // Both std::get calls depend on check_manifest having matched the strategy and the postprocess
  // kind; a mismatch would throw.
  const auto& tiles = std::get<strategy::Tiled>(manifest.strategy.settings);
  const auto& peaks = std::get<postprocess::HeatmapPeaks>(manifest.postprocess_method.settings);
  std::vector<std::string> output_names;
  // Names are kept in declared order, because detect_in_tile takes the first output as the
  // location map and the second as the class map.
  for (const ort::ValueInfo& output : opened.declared.outputs) output_names.push_back(output.name);
  // The manifest is copied into shared ownership, so the model does not depend on the caller's
  // object staying alive. The same manifest yields the channel order and the normalization stats
  // that detection later passes to the preprocessing.
  return std::make_shared<TiledModel>(Parts{
      .manifest = std::make_shared<const ModelManifest>(manifest),
      .labels = std::make_shared<const std::vector<std::string>>(std::move(labels)),
      .session = std::make_unique<models::GuardedSession>(std::move(opened.session), manifest.id),
      .input_name = opened.declared.inputs.front().name,
      .output_names = std::move(output_names),
      .kernel = std::move(kernel),
      .decoder = std::move(decoder),
      .tile_size = tiles.tile_size,
      .tile_overlap = tiles.tile_overlap,
      .image_limits = image_limits,
      .peak_threshold = peaks.peak_threshold,
      .half_size = peaks.point_to_box_half_size,
      .adaptive = peaks.adaptive,
      .bgr = models::wants_bgr(manifest),
      .stats = models::normalize_stats_for(manifest.normalization),
      .device_ordinal = context->ordinal(),
  });
}

// Takes the parts over as they are and checks nothing itself; the rules that detection relies on
// are enforced in load.
TiledModel::TiledModel(Parts parts)
    : manifest_(std::move(parts.manifest)),
      labels_(std::move(parts.labels)),
      session_(std::move(parts.session)),
      input_name_(std::move(parts.input_name)),
      output_names_(std::move(parts.output_names)),
      kernel_(std::move(parts.kernel)),
      decoder_(std::move(parts.decoder)),
      tile_size_(parts.tile_size),
      tile_overlap_(parts.tile_overlap),
      image_limits_(parts.image_limits),
      peak_threshold_(parts.peak_threshold),
      half_size_(parts.half_size),
      adaptive_(parts.adaptive),
      bgr_(parts.bgr),
      stats_(parts.stats),
      device_ordinal_(parts.device_ordinal) {}

}  // namespace quorvel
