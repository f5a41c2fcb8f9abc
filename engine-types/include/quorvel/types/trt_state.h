// A model's TensorRT state and the snapshot published to users.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

enum class TrtState : std::uint8_t { NotLoaded, CudaReady, TrtWarming, TrtReady, TrtError, Unsupported };

// "not_loaded", "cuda_ready", "trt_warming", "trt_ready", "trt_error", "unsupported".
std::string_view spelling(TrtState state);

struct TrtStateView {
  TrtState state = TrtState::NotLoaded;
  std::optional<std::string> detail;

  friend bool operator==(const TrtStateView&, const TrtStateView&) = default;
};

}  // namespace quorvel
