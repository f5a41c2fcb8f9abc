// The records behind the top-level result classes: the native result plus
// what the Python layer adds to it (the model id of the call, the model kind
// read by visualisation, the window of an audio analysis).
#pragma once

#include <string>

#include "quorvel/types/audio_results.h"
#include "quorvel/types/model_type.h"
#include "quorvel/types/pipeline_results.h"
#include "quorvel/types/vision_results.h"

namespace quorvel::python {

// Python records do not carry a detection's box in source-image pixels.
inline Detection without_pixel_box(Detection detection) {
  detection.pixel_bbox.reset();
  return detection;
}

struct DetectRecord {
  std::string model_id;
  ModelType model_type = ModelType::Detector;  // hidden from Python; visualisation reads it
  DetectResult result;
};

struct ClassifyRecord {
  std::string model_id;
  ClassifyResult result;
};

struct PipelineRecord {
  PipelineResult result;
  ModelType detector_type = ModelType::Detector;  // hidden from Python; visualisation reads it
};

struct AudioRecord {
  std::string model_id;
  float window_s = 0;
  float stride_s = 0;
  AudioDetectResult result;
};

struct AudioEventRecord {
  std::string model_id;
  AudioEventResult result;
};

}  // namespace quorvel::python
