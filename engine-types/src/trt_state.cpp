/*
 * Maps each listed TrtState to its fixed snake_case spelling; a value that matches no case leaves
 * the switch and yields an empty view.
 */
#include "quorvel/types/trt_state.h"

namespace quorvel {

std::string_view spelling(TrtState state) {
  switch (state) {
    case TrtState::NotLoaded: return "not_loaded";
    case TrtState::CudaReady: return "cuda_ready";
    case TrtState::TrtWarming: return "trt_warming";
    case TrtState::TrtReady: return "trt_ready";
    case TrtState::TrtError: return "trt_error";
    case TrtState::Unsupported: return "unsupported";
  }
  return "";
}

}  // namespace quorvel
