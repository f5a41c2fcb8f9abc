// Sessions with a GPU provider run on the CPU provider, playing the GPU's
// parallelism with as many threads as the model's cost warrants
// (intra_op_threads.h) and without spinning. They are built from a copy of the
// caller's options, so the order in which the caller set its thread count and
// appended providers does not matter.
#include <algorithm>
#include <climits>
#include <filesystem>
#include <memory>

#include "gpu_provider_record.h"
#include "intra_op_threads.h"
#include "quorvel/cores/usable_cores.h"
#include "real_runtime.h"

namespace quorvel::standin {
namespace {

int usable_cores() { return static_cast<int>(std::min<std::uint32_t>(cores::usable_cores(), INT_MAX)); }

struct SessionOptionsRelease {
  void operator()(OrtSessionOptions* options) const { real_api().ReleaseSessionOptions(options); }
};

// The size of the model file; 0 when it cannot be read, which the session
// creation then reports itself.
std::uintmax_t model_file_bytes(const ORTCHAR_T* model_path) {
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(model_path, error);
  return error ? 0 : bytes;
}

// Calls `create` with the options the session is really built from.
template <class Create>
OrtStatus* create_with_standin_options(const OrtSessionOptions* options, std::uintmax_t model_bytes, Create create) {
  if (!has_gpu_provider(options)) return create(options);
  const OrtApi& api = real_api();
  OrtSessionOptions* copy = nullptr;
  if (OrtStatus* status = api.CloneSessionOptions(options, &copy); status != nullptr) return status;
  std::unique_ptr<OrtSessionOptions, SessionOptionsRelease> owned_copy(copy);
  const int threads = intra_op_threads(model_bytes, usable_cores());
  if (OrtStatus* status = api.SetIntraOpNumThreads(copy, threads); status != nullptr) return status;
  if (OrtStatus* status = api.AddSessionConfigEntry(copy, "session.intra_op.allow_spinning", "0"); status != nullptr) {
    return status;
  }
  return create(copy);
}

OrtStatus* ORT_API_CALL create_session(const OrtEnv* env, const ORTCHAR_T* model_path, const OrtSessionOptions* options,
                                       OrtSession** out) noexcept {
  return create_with_standin_options(options, model_file_bytes(model_path), [&](const OrtSessionOptions* effective) {
    return real_api().CreateSession(env, model_path, effective, out);
  });
}

OrtStatus* ORT_API_CALL create_session_from_array(const OrtEnv* env, const void* model_data, size_t model_data_length,
                                                  const OrtSessionOptions* options, OrtSession** out) noexcept {
  return create_with_standin_options(options, model_data_length, [&](const OrtSessionOptions* effective) {
    return real_api().CreateSessionFromArray(env, model_data, model_data_length, effective, out);
  });
}

OrtStatus* ORT_API_CALL create_session_with_prepacked_weights(const OrtEnv* env, const ORTCHAR_T* model_path,
                                                              const OrtSessionOptions* options,
                                                              OrtPrepackedWeightsContainer* container,
                                                              OrtSession** out) noexcept {
  return create_with_standin_options(options, model_file_bytes(model_path), [&](const OrtSessionOptions* effective) {
    return real_api().CreateSessionWithPrepackedWeightsContainer(env, model_path, effective, container, out);
  });
}

OrtStatus* ORT_API_CALL create_session_from_array_with_prepacked_weights(const OrtEnv* env, const void* model_data,
                                                                         size_t model_data_length,
                                                                         const OrtSessionOptions* options,
                                                                         OrtPrepackedWeightsContainer* container,
                                                                         OrtSession** out) noexcept {
  return create_with_standin_options(options, model_data_length, [&](const OrtSessionOptions* effective) {
    return real_api().CreateSessionFromArrayWithPrepackedWeightsContainer(env, model_data, model_data_length, effective,
                                                                          container, out);
  });
}

}  // namespace

void patch_session_creation(OrtApi& api) {
  api.CreateSession = &create_session;
  api.CreateSessionFromArray = &create_session_from_array;
  api.CreateSessionWithPrepackedWeightsContainer = &create_session_with_prepacked_weights;
  api.CreateSessionFromArrayWithPrepackedWeightsContainer = &create_session_from_array_with_prepacked_weights;
}

}  // namespace quorvel::standin
