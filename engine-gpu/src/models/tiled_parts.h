// Everything a TiledModel is assembled from once its load has succeeded.
#pragma once

#include "quorvel/gpu/models/tiled.h"

namespace quorvel {

struct TiledModel::Parts {
  std::shared_ptr<const ModelManifest> manifest;
  std::shared_ptr<const std::vector<std::string>> labels;
  std::unique_ptr<models::GuardedSession> session;
  std::string input_name;
  std::vector<std::string> output_names;
  kernels::TiledPreprocessKernel kernel;
  JpegDecoder decoder;
  UnsignedPair tile_size;
  std::uint32_t tile_overlap;
  tiled::ImageLimits image_limits;
  float peak_threshold;
  std::uint32_t half_size;
  bool adaptive;
  bool bgr;
  NormalizeStats stats;
  int device_ordinal;
};

}  // namespace quorvel
