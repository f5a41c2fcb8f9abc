// An image request past its checks with its image read and decoded: what
// its second stage needs, whichever thread ran the first.
#pragma once

#include <cstddef>
#include <memory>

#include "quorvel/gpu/engine/engine_inner.h"
#include "quorvel/gpu/engine/loaded_model.h"
#include "quorvel/gpu/models/decoded_image.h"

namespace quorvel::requests {

struct DecodedRequest {
  std::shared_ptr<const EngineInner> engine;
  // Keeps the runner alive for the request even if the model is reloaded meanwhile.
  std::shared_ptr<const LoadedModel> model;
  models::DecodedImage image;

  std::size_t peak_bytes() const { return image.peak_bytes(); }
  std::size_t held_bytes() const { return image.held_bytes(); }
};

}  // namespace quorvel::requests
