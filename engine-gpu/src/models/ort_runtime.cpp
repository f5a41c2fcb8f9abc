#include "quorvel/gpu/models/ort_runtime.h"

#include "quorvel/gpu/ort/environment.h"
#include "quorvel/lifetime/immortal.h"

namespace quorvel::models {
namespace {

Result<OrtRuntime> load_runtime() {
  QUORVEL_TRY(ort::OrtLibrary library, ort::OrtLibrary::load());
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
