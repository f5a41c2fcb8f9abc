// EmbeddingMetric: how an encoder's vectors are to be compared.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel {

enum class EmbeddingMetric : std::uint8_t { Cosine, L2, Dot };

// The manifest and Python spelling: "cosine", "l2", "dot".
std::string_view spelling(EmbeddingMetric metric);

// The metric with the given spelling (exact, case-sensitive), if any.
std::optional<EmbeddingMetric> parse_embedding_metric(std::string_view text);

}  // namespace quorvel
