#include "quorvel/gpu/models/ort_runtime.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "quorvel/cores/thread_local_blocks.h"
#include "quorvel/gpu/ort/environment.h"
#include "quorvel/lifetime/immortal.h"

namespace quorvel::models {
namespace {

Result<OrtRuntime> load_runtime() {
  QUORVEL_TRY(ort::OrtLibrary library, ort::OrtLibrary::load());
  // Kept for the process, so every engine thread claims the runtime's thread-local storage up front.
  cores::claim_in_every_thread(reinterpret_cast<const void*>(library.api().CreateEnv));
  QUORVEL_TRY(ort::OrtHandle<OrtEnv> environment, ort::create_environment(library));
  return OrtRuntime{std::move(library), std::move(environment)};
}

}  // namespace

Result<const OrtRuntime*> ort_runtime() {
  // Never released: threads still running while the process exits keep it.
  static Immortal<std::optional<OrtRuntime>> runtime;
  static std::atomic<const OrtRuntime*> loaded{nullptr};
  if (const OrtRuntime* ready = loaded.load(std::memory_order_acquire)) return ready;
  // One load at a time (the environment's creation sets a variable of the
  // process's environment). A load that failed is not kept: a library that
  // could not be mapped while memory ran short maps at a later call.
  static Immortal<std::mutex> loading;
  const std::lock_guard lock(*loading);
  if (!*runtime) {
    QUORVEL_TRY(OrtRuntime made, load_runtime());
    runtime->emplace(std::move(made));
    loaded.store(&**runtime, std::memory_order_release);
  }
  return &**runtime;
}

}  // namespace quorvel::models
