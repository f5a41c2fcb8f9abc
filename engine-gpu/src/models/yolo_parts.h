// Everything a YoloModel is assembled from once its load has succeeded.
#pragma once

#include "quorvel/gpu/models/ort_runtime.h"
#include "quorvel/gpu/models/yolo.h"

namespace quorvel {

struct YoloModel::Parts {
  std::shared_ptr<const ModelManifest> manifest;
  std::shared_ptr<const std::vector<std::string>> labels;
  models::SessionBinding binding;
  JpegDecoder decoder;
  UnsignedPair input_size;
  float pad_value;
  float default_threshold;
  int device_ordinal;
  bool bgr;
  bool host_roundtrip;
};

}  // namespace quorvel
