// Pipeline results in the form of detection results, so that detect-then-classify
// output exports like plain detection output.
#pragma once

#include "quorvel/types/pipeline_results.h"
#include "quorvel/types/vision_results.h"

namespace quorvel::exporting {

// The image size, processing time and every detection of `result`, one for
// one and in order, failed ones included. A detection takes its box from the
// detector and its label, label id and confidence from the classification
// when there is one, else from the detector; it has no pixel box.
DetectResult pipeline_result_to_detect_result(const PipelineResult& result);

}  // namespace quorvel::exporting
