/*
 * The destructor does the reporting, so a decoder logs its count on whichever path it returns, and
 * nothing when no candidate was counted.
 */
#include "postprocess/padding_only_candidates.h"

#include <string>

#include "quorvel/types/logging.h"

namespace quorvel::postprocess {

PaddingOnlyCandidates::~PaddingOnlyCandidates() {
  if (count_ == 0) return;
  log_event(LogLevel::Debug, "quorvel_engine_core::postprocess", "skipped letterbox padding-only detections",
            {{"postprocess", std::string(method_)}, {"padding_only_count", std::to_string(count_)}});
}

}  // namespace quorvel::postprocess
