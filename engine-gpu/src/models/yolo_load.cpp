/*
 * Builds a YoloModel from a manifest, or refuses it with an error that names the mismatch. Checks
 * that need just the manifest come first, then the labels are read and the session is built, and
 * finally the model's declared inputs and outputs are compared with what detection expects. What
 * passes is gathered in Parts and moved into the runner. Detection relies on these checks and does
 * not repeat most of them, so a method added there has to be admitted here as well.
 */
#include <cstdlib>
#include <string>

#include "quorvel/gpu/models/image_session.h"
#include "quorvel/gpu/models/runner_support.h"
#include "quorvel/gpu/models/yolo.h"
#include "quorvel/types/ascii_case.h"
#include "quorvel/types/utf8.h"
#include "quorvel/types/white_space.h"
#include "yolo_parts.h"

namespace quorvel {
namespace {

// 114 / 255 as a 32-bit float: the letterbox border of the common detectors.
constexpr float kDefaultPadValue = 114.0f / 255.0f;
// Applies when the manifest has no confidence_threshold.
constexpr float kDefaultThreshold = 0.2f;

// Each decoder works with just one kind of preprocessing: yolo_e2e and kovabin_v5a need the
// letterbox meta, which the other kinds leave empty, and retinanet_soft_nms is given the size that
// resize_min_max computes. A wrong pair is refused here because decode_output does not test for
// it.
Result<void> check_method_pair(const ModelManifest& manifest) {
  const PreprocessKind preprocessing = manifest.preprocess_method.kind();
  const std::string preprocessing_debug(debug_name(preprocessing));
  switch (manifest.postprocess_method.kind()) {
    case PostprocessKind::YoloE2e:
    case PostprocessKind::KovabinV5a:
      if (preprocessing == PreprocessKind::Letterbox) return ok();
      return QuorvelEngineError::invalid_manifest("YoloModel requires preprocess_method = letterbox for " +
                                                  std::string(manifest.postprocess_method.spelling()) + ", got " +
                                                  preprocessing_debug);
    case PostprocessKind::RtDetrTopk:
      if (preprocessing == PreprocessKind::Resize) return ok();
      return QuorvelEngineError::invalid_manifest(
          "YoloModel requires preprocess_method = resize for rtdetr_topk, got " + preprocessing_debug);
    case PostprocessKind::RetinaNetSoftNms:
      if (preprocessing == PreprocessKind::ResizeMinMax) return ok();
      return QuorvelEngineError::invalid_manifest(
          "YoloModel requires preprocess_method = resize_min_max for retinanet_soft_nms, got " + preprocessing_debug);
    default:
      return QuorvelEngineError::invalid_manifest(
          "YoloModel requires postprocess_method = yolo_e2e, kovabin_v5a, rtdetr_topk, or retinanet_soft_nms, got " +
          manifest.postprocess_method.debug_form());
  }
}

// Preprocessing uses fixed statistics, ImageNet for resize_min_max and unit for the others,
// whatever the manifest says. A differing manifest is refused, as its wish would otherwise be
// ignored silently. The required value is derived from the postprocess method, which stands for
// the preprocessing only once check_method_pair has passed.
Result<void> check_normalization(const ModelManifest& manifest) {
  const PostprocessKind method = manifest.postprocess_method.kind();
  const Normalization required =
      method == PostprocessKind::RetinaNetSoftNms ? Normalization::Imagenet : Normalization::Unit;
  // A missing entry counts as Unit, so a retinanet_soft_nms manifest has to ask for Imagenet
  // explicitly.
  const Normalization actual = manifest.normalization.value_or(Normalization::Unit);
  if (actual == required) return ok();
  return QuorvelEngineError::invalid_manifest("YoloModel requires " + std::string(debug_name(required)) +
                                              " normalization for " + std::string(spelling(method)) + ", got " +
                                              std::string(debug_name(actual)));
}

QuorvelEngineError shape_mismatch(std::string_view model_id, std::string shape, PostprocessKind method) {
  return QuorvelEngineError::output_shape_mismatch(std::string(model_id), std::move(shape),
                                                   std::string(spelling(method)));
}

}  // namespace

namespace yolo {

// Case and surrounding white space do not matter: " Exhaustive " selects Exhaustive. An unset
// variable, invalid UTF-8 or an unknown word gives Heuristic without an error, which differs from
// the word "default".
trt::ConvolutionSearch convolution_search_from_environment() {
  const char* value = std::getenv("QUORVEL_ENGINE_GPU_YOLO_CONV_SEARCH");
  if (value == nullptr || !is_valid_utf8(value)) return trt::ConvolutionSearch::Heuristic;
  const std::string choice = ascii_lowercase(trim_white_space(value));
  if (choice == "exhaustive") return trt::ConvolutionSearch::Exhaustive;
  if (choice == "default") return trt::ConvolutionSearch::Default;
  return trt::ConvolutionSearch::Heuristic;
}

// Checks the first output only, the one detection decodes. A dimension of -1 is unknown until the
// run and is accepted in any place, so {-1, -1, 6} passes; to_rows looks at the real shape later.
Result<void> validate_output_shape(std::span<const ort::ValueInfo> outputs, std::string_view model_id,
                                   PostprocessKind method) {
  if (outputs.empty()) return shape_mismatch(model_id, "no outputs", method);
  const std::vector<std::int64_t>& dims = outputs.front().dims;
  const auto refuse = [&] { return shape_mismatch(model_id, ort::dims_text(dims), method); };
  if (dims.size() != 2 && dims.size() != 3) return refuse();
  const std::int64_t last = dims.back();
  // The column count must be exactly 6, except for kovabin_v5a, where 6 is the minimum: {1, 300,
  // 85} passes for it and is refused for the other methods.
  const bool last_ok = last == -1 || (method == PostprocessKind::KovabinV5a ? last >= 6 : last == 6);
  if (!last_ok) return refuse();
  if (dims.size() == 3 && dims[0] != 1 && dims[0] != -1) return refuse();
  // The rows are the last but one dimension in both forms: 300 in {300, 6} as well as in {1, 300,
  // 6}. A declared count of zero is refused.
  const std::int64_t rows = dims.size() == 2 ? dims[0] : dims[1];
  if (rows <= 0 && rows != -1) return refuse();
  return ok();
}

}  // namespace yolo

// The order goes from cheap to costly: a bad manifest is refused before any file is read for the
// labels or the session.
Result<std::shared_ptr<YoloModel>> YoloModel::load(const std::shared_ptr<const cuda::CudaContext>& context,
                                                   const ModelManifest& manifest,
                                                   const std::filesystem::path& model_dir) {
  if (auto done = check_method_pair(manifest); !done) return std::move(done).error();
  // Has to be tested before Parts is filled, where the optional is dereferenced.
  if (!manifest.input_size) return QuorvelEngineError::invalid_manifest("YoloModel requires manifest.input_size");
  if (manifest.layout == Layout::Nhwc) {
    return QuorvelEngineError::invalid_manifest("YoloModel requires NCHW layout, got Nhwc");
  }
  if (auto done = check_normalization(manifest); !done) return std::move(done).error();
  const std::optional<std::filesystem::path> onnx_path = models::onnx_file_path(manifest, model_dir);
  if (!onnx_path) {
    return QuorvelEngineError::invalid_manifest("precision = fp16 requires model_file_fp16 in manifest");
  }
  QUORVEL_TRY(std::vector<std::string> labels, models::load_manifest_labels(manifest, model_dir));

  const models::ImageSessionSettings settings{
      .thread_count = 1, .convolution_search = yolo::convolution_search_from_environment(), .name_steps = false};
  QUORVEL_TRY(ort::Session session, models::build_image_session(*context, manifest, *onnx_path, settings));
  // Read while the session is still held here, because bind takes it over further down.
  QUORVEL_TRY(models::SessionDeclarations declared, models::read_declarations(session));
  if (auto done = yolo::validate_output_shape(declared.outputs, manifest.id, manifest.postprocess_method.kind());
      !done) {
    return std::move(done).error();
  }
  // Both sides must be 32-bit floats: preparation fills the tensor with floats, and to_rows reads
  // the output as float32.
  if (auto done = models::validate_first_fp32(declared.inputs, manifest.id, models::DeclaredSide::Input,
                                              models::Fp16Hint::Shown);
      !done) {
    return std::move(done).error();
  }
  if (auto done = models::validate_first_fp32(declared.outputs, manifest.id, models::DeclaredSide::Output,
                                              models::Fp16Hint::Shown);
      !done) {
    return std::move(done).error();
  }
  QUORVEL_TRY(JpegDecoder decoder, JpegDecoder::create(context, JpegDecoder::FallbackReport::Warn));
  QUORVEL_TRY(models::SessionBinding binding,
              models::SessionBinding::bind(std::move(session), declared, *context, manifest.id));

  // The manifest is copied and the labels are moved into shared ownership, so the runner does not
  // depend on the caller's manifest. The designated initialisers have to follow the order of the
  // fields in Parts.
  return std::make_shared<YoloModel>(YoloModel::Parts{
      .manifest = std::make_shared<const ModelManifest>(manifest),
      .labels = std::make_shared<const std::vector<std::string>>(std::move(labels)),
      .binding = std::move(binding),
      .decoder = std::move(decoder),
      .input_size = *manifest.input_size,
      .pad_value = manifest.pad_value.value_or(kDefaultPadValue),
      .default_threshold = manifest.confidence_threshold.value_or(kDefaultThreshold),
      .device_ordinal = context->ordinal(),
      .bgr = models::wants_bgr(manifest),
      .host_roundtrip = models::environment_flag_is_one("QUORVEL_ENGINE_GPU_YOLO_HOST_ROUNDTRIP"),
  });
}

YoloModel::YoloModel(Parts parts)
    : manifest_(std::move(parts.manifest)),
      labels_(std::move(parts.labels)),
      binding_(std::move(parts.binding)),
      decoder_(std::move(parts.decoder)),
      input_size_(parts.input_size),
      pad_value_(parts.pad_value),
      default_threshold_(parts.default_threshold),
      device_ordinal_(parts.device_ordinal),
      bgr_(parts.bgr),
      host_roundtrip_(parts.host_roundtrip) {}

}  // namespace quorvel
