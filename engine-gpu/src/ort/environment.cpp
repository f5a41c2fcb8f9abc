#include "quorvel/gpu/ort/environment.h"

#include "quorvel/gpu/ort/status.h"
#include "quorvel/gpu/ort/telemetry.h"

namespace quorvel::ort {

Result<OrtHandle<OrtEnv>> create_environment(const OrtLibrary& library) {
  const OrtApi& api = library.api();
  OrtEnv* environment = nullptr;
  // Once per process; the Python module has done it as it was imported.
  switch_telemetry_off();
  if (auto created = check(api, api.CreateEnv(ORT_LOGGING_LEVEL_WARNING, "quorvel_engine", &environment)); !created) {
    return std::move(created).error();
  }
  return OrtHandle<OrtEnv>(api, environment);
}

}  // namespace quorvel::ort
