// One run of a raw-waveform session on a batch of windows, shared by the
// load's probe and by detection. The waveform tensor is built first, outside
// the session's lock; the rest runs under it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvel/gpu/models/session_input.h"
#include "quorvel/gpu/ort/session.h"
#include "quorvel/types/result.h"

namespace quorvel::raw_audio {

// Which texts name a failing step: the load's probe ("probe waveform tensor",
// "probe extract", ...) or detection ("waveform tensor", "output extract", ...).
enum class RunRole : std::uint8_t { Probe, Detection };

// `rows` windows of `window_samples` samples as a [rows, window_samples]
// tensor over host memory. Error ("ONNX Runtime error: {}"): "waveform
// tensor: {}" ("probe waveform tensor: {}").
Result<models::SessionInput> waveform_tensor(std::vector<float> samples, std::uint64_t rows,
                                             std::uint64_t window_samples, RunRole role);

struct ScoresOutput {
  std::vector<float> values;  // row-major
  std::vector<std::int64_t> shape;
};

// Runs the session on the waveform and returns the output at `scores_index`
// of all declared outputs. With a sample rate the inputs are bound by name,
// "audio" and "orig_sample_rate" (int64 [1]); without, the waveform goes to
// `first_input`. Errors ("ONNX Runtime error: {}"): "sample-rate tensor: {}",
// "run (one input): {}" / "run (two inputs): {}", each with "probe " in front
// for the probe; "raw-audio probe: model has {} outputs, expected logits at
// index {}" / "raw-audio classifier returned {} outputs; expected at least
// {}"; "probe extract: {}" / "output extract: {}".
Result<ScoresOutput> run_waveform(ort::Session& session, const std::string& first_input,
                                  std::span<const std::string> output_names, std::size_t scores_index,
                                  const models::SessionInput& waveform, std::optional<std::uint32_t> orig_sample_rate,
                                  RunRole role);

}  // namespace quorvel::raw_audio
