#include "quorvel/gpu/models/ort_runtime.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "quorvel/gpu/ort/environment.h"
#include "quorvel/lifetime/immortal.h"

namespace quorvel::models {
namespace {

// ONNX Runtime's own teardown at exit destroys condition variables that its
// threads wait on. A child made by fork() inherits them with waiters whose
// threads it does not have, and that teardown would wait for them forever;
// so a child's exit ends the process before it (C streams flushed).
void end_before_runtime_teardown(int status, void*) {
  std::fflush(nullptr);
  _exit(status);
}

// Runs in each child made by fork() once the runtime is loaded. Exit handlers
// run last registered first, so this one runs before the runtime's.
void skip_runtime_teardown_in_child() { on_exit(end_before_runtime_teardown, nullptr); }

Result<OrtRuntime> load_runtime() {
  QUORVEL_TRY(ort::OrtLibrary library, ort::OrtLibrary::load());
  QUORVEL_TRY(ort::OrtHandle<OrtEnv> environment, ort::create_environment(library));
  pthread_atfork(nullptr, nullptr, skip_runtime_teardown_in_child);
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
