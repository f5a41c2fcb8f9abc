// What a runner that feeds one input keeps of its session: the session behind
// its mutex, the names of its first input and first output, and the
// description of device memory its inputs are bound with.
#pragma once

#include <memory>
#include <string>

#include "quorvel/gpu/cuda/context.h"
#include "quorvel/gpu/models/guarded_session.h"
#include "quorvel/gpu/models/image_session.h"
#include "quorvel/gpu/ort/memory_info.h"
#include "quorvel/types/result.h"

namespace quorvel::models {

struct SessionBinding {
  std::unique_ptr<GuardedSession> session;
  std::string input_name;
  std::string output_name;
  ort::MemoryInfo memory_info;

  // Takes over a session of model `model_id` whose declarations name at
  // least one input and one output. Error: cuda_memory_info's.
  static Result<SessionBinding> bind(ort::Session session, const SessionDeclarations& declared,
                                     const cuda::CudaContext& context, std::string model_id);
};

}  // namespace quorvel::models
