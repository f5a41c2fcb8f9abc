/*
 * Turns a manifest and a model directory into a ready encoder, refusing early what the run path
 * cannot handle. Loading goes from manifest checks to the ONNX path, the opened session, the
 * output shape check and the binding, and stops at the first failure. The run path reads some
 * manifest fields without testing them again, so the checks here are what make those reads valid.
 * The same namespace also holds the per-row finalizing step that runs after inference.
 */
#include <string>

#include "quorvel/core/postprocess/embedding.h"
#include "quorvel/gpu/models/encoder.h"
#include "quorvel/gpu/models/ort_runtime.h"

namespace quorvel {

struct EncoderModel::Parts {
  std::shared_ptr<const ModelManifest> manifest;
  models::SessionBinding binding;
  int device_ordinal;
};

namespace {

QuorvelEngineError refuse(const ModelManifest& manifest, std::string_view problem) {
  return QuorvelEngineError::invalid_manifest("EncoderModel::load: manifest '" + manifest.id + "' " +
                                              std::string(problem));
}

// Later code leans on these refusals: preprocess dereferences input_size, and infer_one_run takes
// the Embedding alternative out of the postprocess settings, which would throw for another kind.
Result<void> check_manifest(const ModelManifest& manifest) {
  const PreprocessKind preprocessing = manifest.preprocess_method.kind();
  if (preprocessing == PreprocessKind::MelSpectrogram || preprocessing == PreprocessKind::RawAudio) {
    return refuse(manifest, "is an audio model; audio encoders are not yet supported");
  }
  if (manifest.postprocess_method.kind() != PostprocessKind::Embedding) {
    return refuse(manifest,
                  "has postprocess = " + std::string(manifest.postprocess_method.spelling()) + ", expected embedding");
  }
  if (!manifest.input_size) return refuse(manifest, "missing input_size");
  if (manifest.normalization == Normalization::None) {
    return refuse(manifest, "specifies normalization = 'none'; encoder GPU preprocess requires normalization");
  }
  if (manifest.layout == Layout::Nhwc) return refuse(manifest, "specifies NHWC layout but GPU kernels emit NCHW");
  // With this pair ruled out, onnx_file_path cannot return nullopt, so load may dereference its
  // result.
  if (manifest.precision == Precision::Fp16 && !manifest.model_file_fp16) {
    return refuse(manifest, "precision=fp16 but model_file_fp16 missing");
  }
  return ok();
}

}  // namespace

namespace encoder {

// Accepts one float tensor shaped [dim] or [batch, dim], where -1 marks a dynamic size. With a
// manifest dim of 512, [-1, 512] passes, [-1, 768] is refused, and [-1, -1] passes here and leaves
// the real width to extract_embeddings.
Result<void> validate_output_shape_embedding(std::span<const ort::ValueInfo> outputs, const ModelManifest& manifest) {
  const auto refuse_shape = [&](std::string shape) {
    return QuorvelEngineError::output_shape_mismatch(manifest.id, std::move(shape),
                                                     std::string(manifest.postprocess_method.spelling()));
  };
  if (outputs.size() != 1) return refuse_shape(std::to_string(outputs.size()) + " outputs");
  const ort::ValueInfo& output = outputs.front();
  const bool is_float =
      output.kind == ONNX_TYPE_TENSOR && (output.element_type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT ||
                                          output.element_type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16);
  if (!is_float) return refuse_shape("non-float embedding output dtype " + ort::describe_value_type(output));
  const std::vector<std::int64_t>& dims = output.dims;
  // A rank of 0 fails here too, so dims.back() below has an element to read.
  const bool batch_ok = dims.size() == 1 || (dims.size() == 2 && (dims[0] == -1 || dims[0] > 0));
  if (!batch_ok) return refuse_shape(ort::dims_text(dims));
  const std::int64_t dim = dims.back();
  // A dynamic width is accepted only when the manifest gives a dim, since otherwise nothing could
  // tell a wrong width at run time.
  if (dim == -1) {
    if (!manifest.embedding_dim) {
      return QuorvelEngineError::invalid_manifest("dynamic embedding dim; set [embedding] dim = <N>");
    }
    return ok();
  }
  if (dim <= 0) return refuse_shape(ort::dims_text(dims));
  // The cast to unsigned is sound because zero and negative sizes have already returned.
  if (manifest.embedding_dim && static_cast<std::uint64_t>(dim) != *manifest.embedding_dim) {
    return refuse_shape(ort::dims_text(dims) + " (static embedding dim " + std::to_string(dim) + " != manifest dim " +
                        std::to_string(*manifest.embedding_dim) + ")");
  }
  return ok();
}

// Works on the row in place. The two embedding errors are rebuilt to carry the model id, which the
// shared postprocess step is not given; other errors pass through as they are.
Result<void> finalize_embedding_for_model(std::span<float> row, bool normalize, const std::string& model_id) {
  auto done = postprocess::finalize_embedding(row, normalize);
  if (done) return done;
  switch (done.error().kind()) {
    case ErrorKind::NonFiniteEmbedding: return QuorvelEngineError::non_finite_embedding(model_id);
    case ErrorKind::ZeroNormEmbedding: return QuorvelEngineError::zero_norm_embedding(model_id);
    default: return done;
  }
}

}  // namespace encoder

Result<std::shared_ptr<EncoderModel>> EncoderModel::load(const std::shared_ptr<const cuda::CudaContext>& context,
                                                         const ModelManifest& manifest,
                                                         const std::filesystem::path& model_dir) {
  // Runs before any session is opened, so a bad manifest costs no model load.
  if (auto done = check_manifest(manifest); !done) return std::move(done).error();
  const std::filesystem::path onnx_path = *models::onnx_file_path(manifest, model_dir);
  QUORVEL_TRY(models::OpenedSession opened,
              models::open_fp32_input_session(*context, manifest, onnx_path, {}, models::Fp16Hint::Omitted));
  if (auto done = encoder::validate_output_shape_embedding(opened.declared.outputs, manifest); !done) {
    return std::move(done).error();
  }
  // The session is moved out while the declarations, a separate member, are still read to make the
  // binding.
  QUORVEL_TRY(models::SessionBinding binding,
              models::SessionBinding::bind(std::move(opened.session), opened.declared, *context, manifest.id));
  // The manifest is copied, so the encoder does not depend on the caller's object after loading.
  return std::make_shared<EncoderModel>(Parts{
      .manifest = std::make_shared<const ModelManifest>(manifest),
      .binding = std::move(binding),
      .device_ordinal = context->ordinal(),
  });
}

EncoderModel::EncoderModel(Parts parts)
    : manifest_(std::move(parts.manifest)), binding_(std::move(parts.binding)), device_ordinal_(parts.device_ordinal) {}

}  // namespace quorvel
