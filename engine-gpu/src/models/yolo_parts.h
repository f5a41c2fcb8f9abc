// Everything a YoloModel is assembled from once its load has succeeded.
#pragma once

#include "quorvel/gpu/models/ort_runtime.h"
#include "quorvel/gpu/models/yolo.h"

namespace quorvel {

struct YoloModel::Parts {
  std::shared_ptr<const ModelManifest> manifest;
  std::shared_ptr<const std::vector<std::string>> labels;
  std::unique_ptr<models::GuardedSession> session;
  std::string input_name;
  std::string output_name;
  JpegDecoder decoder;
  ort::MemoryInfo memory_info;
  UnsignedPair input_size;
  float pad_value;
  float default_threshold;
  int device_ordinal;
  bool bgr;
  bool host_roundtrip;
};

}  // namespace quorvel
