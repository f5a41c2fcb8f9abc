// How the frame-ensemble inference body reaches a model: one callable per
// session that scores a batch of spectrogram windows. The engine binds each to
// an ONNX Runtime session; tests bind scripted ones.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "quorvel/types/result.h"

namespace quorvel::audio_ensemble {

// `count` windows of rows × window_columns values one after another: the
// model input [count, 1, rows, window_columns], row-major.
struct WindowBatchView {
  std::span<const float> values;
  std::uint64_t count = 0;
  std::uint64_t rows = 0;
  std::uint64_t window_columns = 0;
};

// The session's selected output for the batch, flattened in row-major order.
// Its shape is not checked here; the caller checks the value count.
using WindowScorer = std::function<Result<std::vector<float>>(const WindowBatchView&)>;

// The scorers of one loaded ensemble: its members in manifest order and,
// when it has one, its auxiliary model.
struct EnsembleScorers {
  std::span<const WindowScorer> members;
  const WindowScorer* auxiliary = nullptr;
};

}  // namespace quorvel::audio_ensemble
