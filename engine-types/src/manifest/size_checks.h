// The size bounds (size_bounds.h) as the model manifest's refusals.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

#include "quorvel/types/error.h"
#include "quorvel/types/manifest/size_bounds.h"
#include "quorvel/types/result.h"

namespace quorvel {

// The first of `sizes` above its bound, refused with the InvalidManifest kind.
inline Result<void> check_bounds(std::initializer_list<size_bounds::BoundedSize> sizes) {
  if (std::optional<std::string> refusal = size_bounds::first_exceeded(sizes)) {
    return QuorvelEngineError::invalid_manifest(std::move(*refusal));
  }
  return ok();
}

}  // namespace quorvel
