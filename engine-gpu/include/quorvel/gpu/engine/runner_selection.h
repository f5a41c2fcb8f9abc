// The choice of runner for a manifest, and building it.
#pragma once

#include <filesystem>
#include <memory>

#include "quorvel/gpu/cuda/context.h"
#include "quorvel/gpu/engine/loaded_model.h"
#include "quorvel/gpu/models/runner_kind.h"
#include "quorvel/types/manifest/model_manifest.h"
#include "quorvel/types/result.h"

namespace quorvel {

// From the model's kind (derive_model_type) of a loaded manifest, whose audio
// method pairs are the accepted ones: image + softmax/sigmoid a classifier,
// image + embedding an encoder, mel_spectrogram + softmax/sigmoid the
// mel-spectrogram runner, raw_audio + softmax/multi_label the raw-waveform
// runner, pcen_spectrogram + tf_event_peaks the event runner; any other pair
// by strategy: single the single-pass detector, tiled the tiled detector.
// sliding_window for any other pair is "Invalid manifest: {}" with "manifest
// '{}': sliding_window strategy is reserved for audio models, but model_type =
// {}" (Detector, or OverheadDetector for an overhead image manifest).
Result<RunnerKind> select_runner(const ModelManifest& manifest);

// Builds the selected runner (the runner class of that kind among
// models/runners.h) from the engine's context, the manifest and the model's
// directory; the runner's own load error is passed on unchanged. Also used to
// build a second runner for a TensorRT warm-up.
Result<LoadedModelInner> build_loaded_model_inner(const std::shared_ptr<const cuda::CudaContext>& context,
                                                  const ModelManifest& manifest,
                                                  const std::filesystem::path& model_dir);

}  // namespace quorvel
