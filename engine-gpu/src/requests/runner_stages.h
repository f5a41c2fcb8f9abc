// A two-stage request's first stage as the runner class that served it left
// it: one variant alternative per runner class of LoadedModelInner that
// serves the request kind, made from that list, so that a new runner class
// with the kind's entries needs nothing here or in the request paths.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <variant>

#include "quorvel/gpu/engine/loaded_model.h"
#include "quorvel/gpu/engine/model_handle.h"
#include "quorvel/types/manifest/model_manifest.h"
#include "quorvel/types/result.h"

namespace quorvel::requests {

// The runner beside what its first stage returned, so that the second stage
// runs on the same class without dispatching on the model again.
template <class Runner>
struct RunnerStage {
  std::shared_ptr<const Runner> runner;
  typename Runner::LoadedRequest loaded;
};

namespace detail {

template <class... Stages>
struct StageList {};

// Type computations only: never called.
template <class... Left, class... Right>
StageList<Left..., Right...> operator+(StageList<Left...>, StageList<Right...>);
template <class... Stages>
std::variant<Stages...> as_variant(StageList<Stages...>);

template <template <class> class Serves, class Runner>
using StageIfServes = std::conditional_t<Serves<Runner>::value, StageList<RunnerStage<Runner>>, StageList<>>;

template <template <class> class Serves, class Inner>
struct StagesOf;
template <template <class> class Serves, class... Runners>
struct StagesOf<Serves, std::variant<std::shared_ptr<Runners>...>> {
  using type = decltype(as_variant((StageList<>{} + ... + StageIfServes<Serves, Runners>{})));
};

}  // namespace detail

// std::variant<RunnerStage<R>...> over the runner classes R of
// LoadedModelInner for which `Serves<R>::value` holds, in kind order.
template <template <class> class Serves>
using RunnerStages = typename detail::StagesOf<Serves, LoadedModelInner>::type;

// A request past its checks and its runner's first stage.
template <template <class> class Serves>
struct StagedRequest {
  // Keeps the runner alive for the request even if the model is reloaded meanwhile.
  std::shared_ptr<const LoadedModel> model;
  RunnerStages<Serves> stage;

  std::size_t peak_bytes() const {
    return std::visit([](const auto& served) { return served.loaded.peak_bytes(); }, stage);
  }
  std::size_t held_bytes() const {
    return std::visit([](const auto& served) { return served.loaded.held_bytes(); }, stage);
  }
};

// In order: the handle checks, `validate` on the manifest, then
// `first_stage(runner, model)` when the runner's class `Serves` the request
// kind; a model loaded as any other runner class is refused with
// `refuse(manifest)`, as the manifest check would refuse it.
template <template <class> class Serves, class Validate, class FirstStage, class Refuse>
Result<StagedRequest<Serves>> open_staged_request(const ModelHandle& handle, Validate validate, FirstStage first_stage,
                                                  Refuse refuse) {
  if (auto usable = handle.ensure_usable(); !usable) return std::move(usable).error();
  std::shared_ptr<const LoadedModel> model = handle.shared_model();
  const ModelManifest& manifest = *model->manifest;
  if (Result<void> valid = validate(manifest); !valid) return std::move(valid).error();
  QUORVEL_TRY(RunnerStages<Serves> stage,
              std::visit(
                  [&]<class Runner>(const std::shared_ptr<Runner>& runner) -> Result<RunnerStages<Serves>> {
                    if constexpr (Serves<Runner>::value) {
                      QUORVEL_TRY(typename Runner::LoadedRequest loaded, first_stage(*runner, *model));
                      return RunnerStages<Serves>{RunnerStage<Runner>{runner, std::move(loaded)}};
                    } else {
                      return refuse(manifest);
                    }
                  },
                  model->inner));
  return StagedRequest<Serves>{std::move(model), std::move(stage)};
}

}  // namespace quorvel::requests
