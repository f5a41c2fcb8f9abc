// What a request holds once its model handle has passed every check: the
// engine, the loaded model and the one runner class the request runs.
#pragma once

#include <memory>
#include <type_traits>
#include <variant>

#include "quorvel/gpu/engine/engine_inner.h"
#include "quorvel/gpu/engine/model_handle.h"
#include "quorvel/types/manifest/model_manifest.h"
#include "quorvel/types/result.h"

namespace quorvel::requests {

template <typename Runner>
struct RunnerCall {
  std::shared_ptr<const EngineInner> engine;
  // Keeps the runner alive for the call even if the model is reloaded meanwhile.
  std::shared_ptr<const LoadedModel> model;
  Runner* runner;  // owned by `model`
};

// In order: the handle checks, `validate` on the manifest, the engine held for
// the call, and the runner; a model loaded as any other runner class is refused
// with `refuse(manifest)`, as the manifest check would refuse it.
template <typename Runner, typename Validate, typename Refuse>
Result<RunnerCall<Runner>> open_runner_call(const ModelHandle& handle, Validate validate, Refuse refuse) {
  if (auto usable = handle.ensure_usable(); !usable) return std::move(usable).error();
  std::shared_ptr<const LoadedModel> model = handle.shared_model();
  const ModelManifest& manifest = *model->manifest;
  if (Result<void> valid = validate(manifest); !valid) return std::move(valid).error();
  QUORVEL_TRY(std::shared_ptr<const EngineInner> engine, handle.engine());
  const auto* runner = std::get_if<std::shared_ptr<std::remove_const_t<Runner>>>(&model->inner);
  if (runner == nullptr) return refuse(manifest);
  return RunnerCall<Runner>{std::move(engine), std::move(model), runner->get()};
}

}  // namespace quorvel::requests
