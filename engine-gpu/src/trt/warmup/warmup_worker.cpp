/*
 * Carries one warm-up attempt from its ticket to a replaced model entry. The worker takes the
 * build gate, confirms that the admitted model is still registered, arms the ticket and starts the
 * deadline watcher, then builds, validates and commits the new runner. The models lock is held for
 * the first check and for the commit but not during the build, which is why the commit checks the
 * entry again. A step that fails ends the run, and the guard finishes the worker on the way out.
 */
#include "quorvel/gpu/trt/warmup/warmup_worker.h"

#include <exception>
#include <optional>

#include "quorvel/gpu/trt/warmup/named_thread.h"
#include "quorvel/gpu/trt/warmup/warm_worker_guard.h"
#include "quorvel/gpu/trt/warmup/warmup_build.h"

namespace quorvel::trt {
namespace {

std::string wrapped(std::string text) { return QuorvelEngineError::ort(std::move(text)).display(); }

// The admitted incarnation is still the one registered under the id.
bool still_admitted(const WarmupWorkerContext& context, const std::shared_ptr<const LoadedModel>* entry) {
  // The alive flags are compared by address, so a reloaded entry with a flag of its own is refused
  // even though both the id and the flag's value match.
  return entry != nullptr && (*entry)->alive == context.admitted->alive && context.admitted->alive->load();
}

const std::shared_ptr<const LoadedModel>* find_entry(ModelRegistry& registry, const std::string& id) {
  const auto found = registry.models.find(id);
  return found == registry.models.end() ? nullptr : &found->second;
}

// Whether the build may start: the incarnation is current and the attempt
// was armed. Publishes the reason when not.
bool prepare_build(const WarmupWorkerContext& context, WarmWorkerGuard& guard) {
  // A worker serves no call: a panic of a model's call under the models lock is that model's to hear.
  const bool armed = context.models->lock.with_lock_shared([&] {
    // The check and arm() share one lock scope, so a writer taking the lock exclusively can't
    // change the entry between them.
    if (!still_admitted(context, find_entry(*context.models, context.model_id))) {
      guard.ticket().fail("model was unloaded or reloaded before TensorRT warm-up build");
      return false;
    }
    return guard.ticket().arm();
  });
  if (!armed) return false;
  if (auto watching = guard.watch_with(); !watching) {
    guard.ticket().fail(wrapped("failed to spawn TensorRT warm-up deadline watcher: " + watching.error().display()));
    return false;
  }
  return true;
}

std::optional<LoadedModelInner> build_runner(const WarmupWorkerContext& context, const WarmTicket& ticket) {
  const LoadedModel& admitted = *context.admitted;
  const std::optional<TrtConfig> settings = warmup_trt_config(admitted.manifest->trt, admitted.manifest->format);
  // A bare "manifest.toml" has an empty parent path, so "." is passed as the model directory
  // instead.
  const std::filesystem::path model_dir =
      admitted.manifest_path.has_parent_path() ? admitted.manifest_path.parent_path() : std::filesystem::path(".");
  try {
    Result<LoadedModelInner> built =
        with_trt_warmup_build(settings, [&] { return context.build(*admitted.manifest, model_dir); });
    if (!built) {
      ticket.fail(built.error().display());
      return std::nullopt;
    }
    return std::move(built).value();
  } catch (...) {
    // Turns an exception from the build into a ticket failure, so it doesn't leave the worker's
    // thread body.
    ticket.fail("TensorRT warm-up build panicked: " + panic_payload_to_string(std::current_exception()));
    return std::nullopt;
  }
}

bool validate_runner(const WarmupWorkerContext& context, const WarmTicket& ticket, const LoadedModelInner& runner) {
  try {
    if (auto validated = context.validate(runner, *context.admitted); !validated) {
      ticket.fail(wrapped("TensorRT warm-up validation failed: " + validated.error().display()));
      return false;
    }
    return true;
  } catch (...) {
    ticket.fail(wrapped("TensorRT warm-up validation panicked: " + panic_payload_to_string(std::current_exception())));
    return false;
  }
}

void commit(const WarmupWorkerContext& context, const WarmTicket& ticket, LoadedModelInner runner) {
  // Same manifest, labels, alive flag (and everything else) as the admitted entry.
  auto replacement = std::make_shared<LoadedModel>(*context.admitted);
  // The copy is still private to this thread, so readers holding the admitted entry keep their old
  // runner until the map entry is replaced.
  replacement->inner = std::move(runner);
  std::shared_ptr<const LoadedModel> entry = std::move(replacement);
  context.models->lock.with_lock([&] {
    auto found = context.models->models.find(context.model_id);
    if (found == context.models->models.end() || !still_admitted(context, &found->second)) {
      ticket.fail("model was unloaded or reloaded before TensorRT warm-up commit");
      return;
    }
    ticket.commit_ready(found->second, std::move(entry));
  });
}

}  // namespace

void run_trt_warmup_build(const WarmupWorkerContext& context, WarmTicket ticket) {
  WarmWorkerGuard guard(std::move(ticket));
  // Declared after the guard and therefore destroyed first: the gate is released before the guard
  // joins the watcher and finishes the worker.
  std::unique_lock<std::mutex> gate(*context.build_gate);
  if (!prepare_build(context, guard)) return;
  std::optional<LoadedModelInner> runner = build_runner(context, guard.ticket());
  if (!runner || !validate_runner(context, guard.ticket(), *runner)) return;
  commit(context, guard.ticket(), std::move(*runner));
}

}  // namespace quorvel::trt
