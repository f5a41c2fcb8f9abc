#include "quorvel/gpu/ort/environment.h"

#include "quorvel/gpu/ort/status.h"
#include "quorvel/lifetime/scoped_environment.h"

namespace quorvel::ort {

Result<OrtHandle<OrtEnv>> create_environment(const OrtLibrary& library) {
  const OrtApi& api = library.api();
  OrtEnv* environment = nullptr;
  // ONNX Runtime's telemetry, unless switched off when the first environment
  // is created, starts a process-wide worker thread that lives for the rest of
  // the process (releasing the environment or disabling telemetry events keeps
  // it) and that the runtime's teardown at exit waits for. A forked child
  // inherits the state without the thread: the teardown there destroys a
  // condition variable still counting the absent thread as a waiter, and
  // waits for ever. Its tasks also end the process when memory runs out
  // (nothing catches what they throw). Without the thread every process ends
  // as any other, and runs every library's exit handlers.
  const ScopedEnvironment telemetry_off("ORT_DISABLE_TELEMETRY", "1");
  if (auto created = check(api, api.CreateEnv(ORT_LOGGING_LEVEL_WARNING, "quorvel_engine", &environment)); !created) {
    return std::move(created).error();
  }
  return OrtHandle<OrtEnv>(api, environment);
}

}  // namespace quorvel::ort
