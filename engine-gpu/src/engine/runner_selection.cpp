#include "quorvel/gpu/engine/runner_selection.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "quorvel/gpu/models/runners.h"
#include "quorvel/types/manifest/model_kind.h"

namespace quorvel {
namespace {

// The runners chosen by the model's kind alone; detectors go by strategy.
std::optional<RunnerKind> runner_for_model_type(ModelType type, PreprocessKind preprocessing) {
  switch (type) {
    case ModelType::Classifier: return RunnerKind::Classifier;
    case ModelType::ImageEncoder: return RunnerKind::Encoder;
    case ModelType::AudioClassifier:
    case ModelType::AudioDetector:
      return preprocessing == PreprocessKind::RawAudio ? RunnerKind::RawAudio : RunnerKind::Audio;
    case ModelType::AudioEventDetector: return RunnerKind::AudioEvent;
    case ModelType::Detector:
    case ModelType::OverheadDetector: return std::nullopt;
  }
  return std::nullopt;
}

std::string_view runner_name(RunnerKind kind) {
  switch (kind) {
    case RunnerKind::Yolo: return "single-pass detector";
    case RunnerKind::Classifier: return "image classifier";
    case RunnerKind::Encoder: return "image encoder";
    case RunnerKind::Tiled: return "tiled detector";
    case RunnerKind::Audio: return "mel-spectrogram audio";
    case RunnerKind::AudioEvent: return "audio event";
    case RunnerKind::RawAudio: return "raw-waveform audio";
  }
  return "";
}

// A manifest whose runner this build does not hold is refused by name rather
// than loaded into something that cannot run it.
QuorvelEngineError runner_not_built(RunnerKind kind, const ModelManifest& manifest) {
  return QuorvelEngineError::message("Model '" + manifest.id + "' needs the " + std::string(runner_name(kind)) +
                                     " runner (preprocessing: " + std::string(manifest.preprocess_method.spelling()) +
                                     ", postprocessing: " + std::string(manifest.postprocess_method.spelling()) +
                                     "), which this engine build does not include");
}

// Loads the runner class of LoadedModelInner's alternatives, from `Index`
// on, whose kind is `kind`; its load error passes unchanged.
template <std::size_t Index = 0>
Result<LoadedModelInner> load_runner_of_kind(RunnerKind kind, const std::shared_ptr<const cuda::CudaContext>& context,
                                             const ModelManifest& manifest, const std::filesystem::path& model_dir) {
  if constexpr (Index == std::variant_size_v<LoadedModelInner>) {
    return runner_not_built(kind, manifest);
  } else {
    using Runner = typename std::variant_alternative_t<Index, LoadedModelInner>::element_type;
    if constexpr (LoadableRunner<Runner>) {
      if (Runner::kind == kind) {
        QUORVEL_TRY(std::shared_ptr<Runner> runner, Runner::load(context, manifest, model_dir));
        return LoadedModelInner(std::move(runner));
      }
    }
    return load_runner_of_kind<Index + 1>(kind, context, manifest, model_dir);
  }
}

}  // namespace

Result<RunnerKind> select_runner(const ModelManifest& manifest) {
  const PreprocessKind preprocessing = manifest.preprocess_method.kind();
  const ModelType model_type =
      derive_model_type(manifest.preprocess_method, manifest.postprocess_method, manifest.overhead);
  if (auto kind = runner_for_model_type(model_type, preprocessing)) return *kind;
  switch (manifest.strategy.kind()) {
    case StrategyKind::Single: return RunnerKind::Yolo;
    case StrategyKind::Tiled: return RunnerKind::Tiled;
    case StrategyKind::SlidingWindow: break;
  }
  return QuorvelEngineError::invalid_manifest("manifest '" + manifest.id +
                                              "': sliding_window strategy is reserved for audio models, but "
                                              "model_type = " +
                                              std::string(debug_name(model_type)));
}

Result<LoadedModelInner> build_loaded_model_inner(const std::shared_ptr<const cuda::CudaContext>& context,
                                                  const ModelManifest& manifest,
                                                  const std::filesystem::path& model_dir) {
  QUORVEL_TRY(const RunnerKind kind, select_runner(manifest));
  return load_runner_of_kind(kind, context, manifest, model_dir);
}

}  // namespace quorvel
