#include "quorvel/gpu/ort/environment.h"

#include <cstdlib>

#include "quorvel/gpu/ort/status.h"

namespace quorvel::ort {
namespace {

// ONNX Runtime's telemetry runs a worker thread of its own whose tasks, when
// memory runs out, throw where nothing catches them (or need thread-local
// memory the C library cannot refuse gracefully) and so end the process. The
// runtime reads this variable when it creates its environment; a value the
// user set is kept.
void turn_off_telemetry() { setenv("ORT_DISABLE_TELEMETRY", "1", /*overwrite=*/0); }

}  // namespace

Result<OrtHandle<OrtEnv>> create_environment(const OrtLibrary& library) {
  const OrtApi& api = library.api();
  turn_off_telemetry();
  OrtEnv* environment = nullptr;
  if (auto created = check(api, api.CreateEnv(ORT_LOGGING_LEVEL_WARNING, "quorvel_engine", &environment)); !created) {
    return std::move(created).error();
  }
  return OrtHandle<OrtEnv>(api, environment);
}

}  // namespace quorvel::ort
