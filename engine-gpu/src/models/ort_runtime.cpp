#include "quorvel/gpu/models/ort_runtime.h"

#include <pthread.h>

#include "quorvel/gpu/ort/environment.h"
#include "quorvel/lifetime/exit_before_teardown.h"
#include "quorvel/lifetime/immortal.h"

namespace quorvel::models {
namespace {

Result<OrtRuntime> load_runtime() {
  QUORVEL_TRY(ort::OrtLibrary library, ort::OrtLibrary::load());
  QUORVEL_TRY(ort::OrtHandle<OrtEnv> environment, ort::create_environment(library));
  // ONNX Runtime's own teardown at exit destroys condition variables that its
  // threads wait on. A child made by fork() inherits them with waiters whose
  // threads it does not have, and that teardown would wait for them forever;
  // so each child ends its exit before it.
  pthread_atfork(nullptr, nullptr, end_exit_before_teardown);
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
