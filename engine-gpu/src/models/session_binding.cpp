/*
 * Bundles an opened session, behind its guard, with the names and memory info a run needs.
 */
#include "quorvel/gpu/models/session_binding.h"

namespace quorvel::models {

Result<SessionBinding> SessionBinding::bind(ort::Session session, const SessionDeclarations& declared,
                                            const cuda::CudaContext& context, std::string model_id) {
  QUORVEL_TRY(ort::MemoryInfo memory_info, cuda_memory_info(context));
  // front() requires at least one declared input and one declared output; neither is checked here.
  return SessionBinding{std::make_unique<GuardedSession>(std::move(session), std::move(model_id)),
                        declared.inputs.front().name, declared.outputs.front().name, std::move(memory_info)};
}

}  // namespace quorvel::models
