// The body of a TensorRT warm-up worker thread: wait for the build gate,
// check the incarnation, arm the deadline, build the second runner on a
// marked thread, validate it with one inference, and swap it into the
// registry entry. Its outcome is published on the ticket, never returned.
//
// Lock order: the build gate, then the models lock, then the slot.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "quorvel/gpu/engine/engine.h"
#include "quorvel/gpu/engine/loaded_model.h"
#include "quorvel/gpu/trt/warmup/warm_slot.h"
#include "quorvel/types/result.h"

namespace quorvel::trt {

struct WarmupWorkerContext {
  std::shared_ptr<ModelRegistry> models;
  // Held from before the incarnation check to after the commit, so builds,
  // their validation and commits never overlap in the process.
  std::shared_ptr<std::mutex> build_gate;
  std::string model_id;
  // The registry entry the worker was admitted for.
  std::shared_ptr<const LoadedModel> admitted;
  // Builds the new runner; called inside with_trt_warmup_build.
  std::function<Result<LoadedModelInner>(const ModelManifest& manifest, const std::filesystem::path& model_dir)> build;
  // One inference on the runner's canned input; the result is discarded.
  std::function<Result<void>(const LoadedModelInner& runner, const LoadedModel& entry)> validate;
};

void run_trt_warmup_build(const WarmupWorkerContext& context, WarmTicket ticket);

}  // namespace quorvel::trt
