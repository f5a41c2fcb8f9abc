/*
 * Checks an image encoder manifest against its [embedding] table and stores version, dim and
 * metric in the manifest. Manifests with other postprocessing settings return early, even when
 * they carry an [embedding] table. The three fields are written after the last check, so a refusal
 * leaves them as they were.
 */
#include "image_encoder_rules.h"

#include <string>

namespace quorvel {
namespace {

QuorvelEngineError invalid(std::string message) { return QuorvelEngineError::invalid_manifest(std::move(message)); }

}  // namespace

Result<void> apply_image_encoder_rules(const std::optional<RawEmbedding>& embedding, ModelManifest& manifest) {
  const auto* method = std::get_if<postprocess::Embedding>(&manifest.postprocess_method.settings);
  if (method == nullptr) return ok();
  if (manifest.normalization == Normalization::None) {
    return invalid(
        "image encoders require preprocessing normalization 'unit' or 'imagenet'; normalization = 'none' is not "
        "supported");
  }
  if (manifest.layout == Layout::Nhwc) {
    return invalid("image encoders require preprocessing layout = 'nchw'; layout = 'nhwc' is not supported");
  }
  if (!embedding) return invalid("image encoders require an [embedding] section with version");
  if (!embedding->version || embedding->version->empty()) return invalid("image encoders require [embedding] version");
  if (!manifest.onnx_sha256) return invalid("image encoders require [model] onnx_sha256");
  // An absent dim is not equal to 0 and passes; an explicit 0 is refused.
  if (embedding->dim == 0u) return invalid("[embedding] dim must be > 0 when set");
  // The default when no metric is given: normalize = true means Cosine, false means Dot. So 'l2'
  // can only come from the manifest text.
  EmbeddingMetric metric = method->normalize ? EmbeddingMetric::Cosine : EmbeddingMetric::Dot;
  if (embedding->metric) {
    const std::optional<EmbeddingMetric> given = parse_embedding_metric(*embedding->metric);
    if (!given) {
      return invalid("Unknown embedding metric: '" + *embedding->metric + "' (expected 'cosine', 'l2', or 'dot')");
    }
    metric = *given;
  }
  manifest.embedding_version = embedding->version;
  manifest.embedding_dim = embedding->dim;
  manifest.embedding_metric = metric;
  return ok();
}

}  // namespace quorvel
