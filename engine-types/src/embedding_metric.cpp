/*
 * Maps embedding metrics to their spellings and back.
 */
#include "quorvel/types/embedding_metric.h"

namespace quorvel {

std::string_view spelling(EmbeddingMetric metric) {
  switch (metric) {
    case EmbeddingMetric::Cosine: return "cosine";
    case EmbeddingMetric::L2: return "l2";
    case EmbeddingMetric::Dot: return "dot";
  }
  return "";
}

std::optional<EmbeddingMetric> parse_embedding_metric(std::string_view text) {
  // Parsing searches the spellings themselves, so the two directions cannot disagree. A new metric
  // must join this list to be parsed. Matching is exact: "Cosine" yields nullopt.
  for (const EmbeddingMetric metric : {EmbeddingMetric::Cosine, EmbeddingMetric::L2, EmbeddingMetric::Dot}) {
    if (spelling(metric) == text) return metric;
  }
  return std::nullopt;
}

}  // namespace quorvel
