/*
 * Decides which runner class serves a manifest and loads it. The model type settles most cases and
 * the strategy settles detectors; the resulting RunnerKind then serves as an index into a table of
 * loader functions. That table is generated from the alternatives of LoadedModelInner, so variant
 * order, enum values and table order must agree, which the static assertions enforce at build
 * time.
 */
#include "quorvel/gpu/engine/runner_selection.h"

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <variant>

#include "quorvel/gpu/models/runners.h"
#include "quorvel/types/manifest/model_kind.h"

namespace quorvel {
namespace {

// The runners chosen by the model's kind alone; detectors go by strategy.
std::optional<RunnerKind> runner_for_model_type(ModelType type, PreprocessKind preprocessing) {
  // An empty result means that the type alone does not decide, and select_runner goes on to the
  // strategy.
  switch (type) {
    case ModelType::Classifier: return RunnerKind::Classifier;
    case ModelType::ImageEncoder: return RunnerKind::Encoder;
    case ModelType::AudioClassifier:
    case ModelType::AudioDetector:
      // Audio classifiers and detectors share their runners; what separates the two classes is
      // whether the model takes raw audio or another preprocessing.
      return preprocessing == PreprocessKind::RawAudio ? RunnerKind::RawAudio : RunnerKind::Audio;
    case ModelType::AudioEventDetector: return RunnerKind::AudioEvent;
    case ModelType::Detector:
    case ModelType::OverheadDetector: return std::nullopt;
  }
  return std::nullopt;
}

using RunnerLoader = Result<LoadedModelInner> (*)(const std::shared_ptr<const cuda::CudaContext>&, const ModelManifest&,
                                                  const std::filesystem::path&);

// Loads the runner class of LoadedModelInner's alternative `Index`; its load
// error passes unchanged.
template <std::size_t Index>
Result<LoadedModelInner> load_alternative(const std::shared_ptr<const cuda::CudaContext>& context,
                                          const ModelManifest& manifest, const std::filesystem::path& model_dir) {
  using Runner = typename std::variant_alternative_t<Index, LoadedModelInner>::element_type;
  static_assert(LoadableRunner<Runner>, "every runner class a model can hold is loadable");
  // The same number is a position in the variant and a RunnerKind value. Reordering only one of
  // them stops the build here instead of loading the wrong class.
  static_assert(Runner::kind == static_cast<RunnerKind>(Index), "LoadedModelInner lists the runners in kind order");
  QUORVEL_TRY(std::shared_ptr<Runner> runner, Runner::load(context, manifest, model_dir));
  // The alternative is chosen by position, so the runner lands at the index equal to its kind.
  return LoadedModelInner(std::in_place_index<Index>, std::move(runner));
}

// For the sequence 0, 1, 2 this yields the addresses of load_alternative<0>, load_alternative<1>
// and load_alternative<2>, in that order.
template <std::size_t... Index>
constexpr std::array<RunnerLoader, sizeof...(Index)> runner_loaders(std::index_sequence<Index...>) {
  return {&load_alternative<Index>...};
}

// Together with the check per index, this makes the kinds cover the table without a gap, so a kind
// from select_runner is a valid index.
static_assert(std::variant_size_v<LoadedModelInner> == kRunnerKindCount, "every runner kind has its runner class");

// By kind: LoadedModelInner holds one runner class per kind, in kind order.
constexpr std::array<RunnerLoader, kRunnerKindCount> kRunnerLoaders =
    runner_loaders(std::make_index_sequence<kRunnerKindCount>{});

}  // namespace

Result<RunnerKind> select_runner(const ModelManifest& manifest) {
  const PreprocessKind preprocessing = manifest.preprocess_method.kind();
  const ModelType model_type =
      derive_model_type(manifest.preprocess_method, manifest.postprocess_method, manifest.overhead);
  // The type comes before the strategy: a classifier whose manifest says Tiled still gets the
  // Classifier runner, while a detector with Tiled gets the Tiled one.
  if (auto kind = runner_for_model_type(model_type, preprocessing)) return *kind;
  switch (manifest.strategy.kind()) {
    case StrategyKind::Single: return RunnerKind::Yolo;
    case StrategyKind::Tiled: return RunnerKind::Tiled;
    // Leaves the switch for the error below, which thus concerns detectors alone, as the other
    // types have already returned.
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
  return kRunnerLoaders[static_cast<std::size_t>(kind)](context, manifest, model_dir);
}

}  // namespace quorvel
