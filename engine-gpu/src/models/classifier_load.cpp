/*
 * Loads a vision classifier and interprets what its network returns. `load` moves from cheap
 * checks to costly ones: the manifest, then the labels, then the session and its declared output
 * shape, and stops at the first error. After a run, the helpers in the `classifier` namespace turn
 * the output into rows and rank one row at a time against the labels. The manifest and labels are
 * held as shared constants, so methods can read them without changing model state.
 */
#include <string>

#include "quorvel/core/postprocess/classification.h"
#include "quorvel/gpu/models/classifier.h"
#include "quorvel/gpu/models/ort_runtime.h"
#include "quorvel/gpu/models/runner_support.h"

namespace quorvel {

// Gathers what `load` has produced into a single constructor argument, with the fields named where
// they are filled in.
struct ClassifierModel::Parts {
  std::shared_ptr<const ModelManifest> manifest;
  std::shared_ptr<const std::vector<std::string>> labels;
  models::SessionBinding binding;
  int device_ordinal;
};

namespace {

QuorvelEngineError refuse(const ModelManifest& manifest, std::string_view problem) {
  return QuorvelEngineError::invalid_manifest("ClassifierModel::load: manifest '" + manifest.id + "' " +
                                              std::string(problem));
}

// Later code leans on these checks: the run path dereferences `input_size` without testing it, and
// scoring treats a method other than sigmoid as softmax.
Result<void> check_manifest(const ModelManifest& manifest) {
  const PreprocessKind preprocessing = manifest.preprocess_method.kind();
  if (preprocessing == PreprocessKind::MelSpectrogram || preprocessing == PreprocessKind::RawAudio) {
    return refuse(manifest, "is an audio model (preprocess = " + std::string(manifest.preprocess_method.spelling()) +
                                "), expected vision classifier");
  }
  const PostprocessKind postprocessing = manifest.postprocess_method.kind();
  if (postprocessing != PostprocessKind::Softmax && postprocessing != PostprocessKind::Sigmoid) {
    return refuse(manifest, "has postprocess = " + std::string(manifest.postprocess_method.spelling()) +
                                ", expected softmax or sigmoid");
  }
  // Has to be caught here, because the tensor shape and the resize target are both taken from this
  // optional.
  if (!manifest.input_size) return refuse(manifest, "missing input_size");
  if (preprocessing == PreprocessKind::Letterbox) {
    return refuse(manifest,
                  "specifies preprocess method 'letterbox', which is YOLO-family preprocess (not a classifier "
                  "preprocess). Use a detector engine, or change the manifest method.");
  }
  if (manifest.layout == Layout::Nhwc) {
    return refuse(manifest,
                  "specifies NHWC layout but quorvel-engine-gpu kernels emit NCHW only (the CUDA execution provider "
                  "with NHWC layout and dynamic shapes is unreliable; the kernels write NCHW tensors only)");
  }
  if (manifest.precision == Precision::Fp16 && !manifest.model_file_fp16) {
    return refuse(manifest, "precision=fp16 but model_file_fp16 missing");
  }
  return ok();
}

}  // namespace

namespace classifier {

// Looks at the first output alone. With 1000 labels, [1000], [1, 1000] and [-1, 1000] pass, while
// [8, 1000] is refused for its fixed batch of 8 and [1, 999] for its class count.
Result<void> validate_output_shape_classifier(std::span<const ort::ValueInfo> outputs, std::string_view model_id,
                                              std::size_t label_count, std::string_view method) {
  const auto refuse_shape = [&](std::string shape) {
    return QuorvelEngineError::output_shape_mismatch(std::string(model_id), std::move(shape), std::string(method));
  };
  if (outputs.empty()) return refuse_shape("no outputs");
  const std::vector<std::int64_t>& dims = outputs.front().dims;
  // The rank test comes before `dims.back()`, which must not be called on an empty shape.
  const bool rank_ok = dims.size() == 1 || (dims.size() == 2 && (dims[0] == 1 || dims[0] == -1));
  if (!rank_ok) return refuse_shape(ort::dims_text(dims) + " (expected rank-1 [N] or rank-2 [1, N] / [-1, N])");
  const std::int64_t classes = dims.back();
  // An open class dimension or an empty label list leaves nothing to compare, so either one
  // passes.
  if (classes == -1 || label_count == 0 || classes == static_cast<std::int64_t>(label_count)) return ok();
  return refuse_shape(ort::dims_text(dims) + " (expected last dim = " + std::to_string(label_count) + ")");
}

// Uses the shape of the actual output, so a batch size left open in the declaration is known here.
// The values are moved into the result together with their row and column counts.
Result<ClassifierRows> read_classifier_rows(const ort::Value& output) {
  auto shape = output.shape();
  if (!shape) return models::ort_step_error("classifier output shape", shape.error());
  auto values = output.float32_values();
  if (!values) return models::ort_step_error("classifier output values", values.error());
  const std::vector<std::int64_t>& dims = *shape;
  // A rank-1 output has no batch axis and counts as one row, which is why it can answer a single
  // image but not a larger batch.
  if (dims.size() == 1) return ClassifierRows{std::move(*values), 1, static_cast<std::size_t>(dims[0])};
  if (dims.size() == 2) {
    return ClassifierRows{std::move(*values), static_cast<std::size_t>(dims[0]), static_cast<std::size_t>(dims[1])};
  }
  return QuorvelEngineError::ort("Unexpected classifier output rank " + std::to_string(dims.size()) +
                                 "; expected 1 or 2");
}

// `row` must be below `logits.rows`; it is not tested here. The batch path compares the row count
// first, and the single path asks for row 0.
Result<std::vector<Classification>> extract_classifier_top_k(const ClassifierRows& logits, std::size_t row,
                                                             std::span<const std::string> labels,
                                                             std::optional<std::uint32_t> top_k,
                                                             PostprocessKind method) {
  // A view into `logits`, not a copy. With 1000 columns, row 2 covers values 2000 to 2999.
  const std::span<const float> values(logits.values.data() + row * logits.columns, logits.columns);
  const auto view = postprocess::TensorView2d::contiguous(values, {1, logits.columns});
  // Softmax can be the fallback because `check_manifest` lets no methods through except these two.
  if (method == PostprocessKind::Sigmoid) return postprocess::try_sigmoid_classify(view, labels, top_k);
  return postprocess::try_softmax(view, labels, top_k);
}

}  // namespace classifier

Result<std::shared_ptr<ClassifierModel>> ClassifierModel::load(const std::shared_ptr<const cuda::CudaContext>& context,
                                                               const ModelManifest& manifest,
                                                               const std::filesystem::path& model_dir) {
  if (auto done = check_manifest(manifest); !done) return std::move(done).error();
  // Dereferenced without a test: the path is empty when fp16 is chosen without an fp16 file, and
  // `check_manifest` has just refused that case.
  const std::filesystem::path onnx_path = *models::onnx_file_path(manifest, model_dir);
  // Labels are read before the session is opened, so a bad label file fails early, and their count
  // is needed for the shape check below.
  QUORVEL_TRY(std::vector<std::string> labels, models::load_manifest_labels(manifest, model_dir));
  QUORVEL_TRY(models::OpenedSession opened,
              models::open_fp32_input_session(*context, manifest, onnx_path, {}, models::Fp16Hint::Shown));
  // Must run before the labels are moved into the model, since it needs their size. A mismatch
  // found now would otherwise surface as wrongly named classes.
  if (auto done = classifier::validate_output_shape_classifier(opened.declared.outputs, manifest.id, labels.size(),
                                                               manifest.postprocess_method.spelling());
      !done) {
    return std::move(done).error();
  }
  // Moves the session out of `opened`; the declarations beside it are still intact and are read in
  // the same call.
  QUORVEL_TRY(models::SessionBinding binding,
              models::SessionBinding::bind(std::move(opened.session), opened.declared, *context, manifest.id));
  // The manifest is copied, so the caller's object need not outlive the model. The ordinal is kept
  // to compare with the device of later requests.
  return std::make_shared<ClassifierModel>(Parts{
      .manifest = std::make_shared<const ModelManifest>(manifest),
      .labels = std::make_shared<const std::vector<std::string>>(std::move(labels)),
      .binding = std::move(binding),
      .device_ordinal = context->ordinal(),
  });
}

ClassifierModel::ClassifierModel(Parts parts)
    : manifest_(std::move(parts.manifest)),
      labels_(std::move(parts.labels)),
      binding_(std::move(parts.binding)),
      device_ordinal_(parts.device_ordinal) {}

}  // namespace quorvel
