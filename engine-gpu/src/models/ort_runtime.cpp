#include "quorvel/gpu/models/ort_runtime.h"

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
  static const Immortal<Result<OrtRuntime>> runtime(load_runtime());
  if (!*runtime) return runtime->error();
  return &**runtime;
}

}  // namespace quorvel::models
