// The real ONNX Runtime behind the shim and the one patched copy of its API table.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdint>

namespace quorvel::standin {

// The real library's two exported entry points.
struct RealRuntime {
  const OrtApiBase* api_base;
  OrtStatus*(ORT_API_CALL* append_cpu_provider)(OrtSessionOptions* options, int use_arena);
};

// The real library, opened by absolute path (compiled in, overridable with
// QUORVEL_STANDIN_ONNXRUNTIME_PATH) by the first call that succeeds and never
// closed. Null when it cannot be opened or the path names this shim; the
// reason goes to stderr, and the next call tries again.
const RealRuntime* real_runtime();

// The real table the patched one was copied from. Precondition: a patched
// table has been handed out (every patched entry is reached through it).
const OrtApi& real_api();

// The patched copy of the whole table, built once from the first table the
// real library hands out; null when the real library refuses `version`.
const OrtApi* patched_api(std::uint32_t version);

// Each installs its group of replaced entries into `api`.
void patch_provider_options(OrtApi& api);
void patch_memory_info(OrtApi& api);
void patch_session_creation(OrtApi& api);

}  // namespace quorvel::standin
