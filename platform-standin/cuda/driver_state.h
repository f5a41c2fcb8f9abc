// State shared by the stand-in driver's entry points: initialisation, the one
// primary context, the calling thread's current context, and the streams.
#pragma once

#include <string_view>

#include "cuda_errors.h"
#include "handle_table.h"

namespace quorvel_standin {

struct Context {};
// Streams run their work at once, in order, on the calling thread.
struct Stream {};

Context* primary_context();

void mark_initialised();

// The first check of every entry point but cuInit and the error texts:
// an injected failure, then CUDA_ERROR_NOT_INITIALIZED before cuInit.
CUresult begin_call(std::string_view entry_point);

// begin_call, then CUDA_ERROR_INVALID_CONTEXT when the calling thread has no
// current context.
CUresult begin_context_call(std::string_view entry_point);

void set_current_context(Context* context);

HandleTable<Stream>& streams();

// The null stream and the two special default-stream handles are valid too.
bool is_valid_stream(Stream* stream);

}  // namespace quorvel_standin
