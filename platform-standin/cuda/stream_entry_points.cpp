// Streams and events. Work queued on a stream has finished when the call that
// queued it returns, so synchronising and recording only check their handles.
#include "driver_state.h"
#include "quorvel/lifetime/immortal.h"

using namespace quorvel_standin;

namespace {

// Holds no state, since work is finished before an event could be recorded; only the object's
// address matters, as the handle.
struct Event {};

// Built on first use. The table locks itself, so the entry points call it without a lock of their
// own.
HandleTable<Event>& events() {
  static quorvel::Immortal<HandleTable<Event>> table;
  return *table;
}

constexpr unsigned int kStreamFlags = 0x1;  // CU_STREAM_NON_BLOCKING
// The accepted bits as a mask: flags from 0 to 15 pass, while 16 has a bit outside it and is
// refused.
constexpr unsigned int kEventFlags = 0x1 | 0x2 | 0x4 | 0x8;

}  // namespace

extern "C" {

CUresult cuStreamCreate(Stream** stream, unsigned int flags) {
  if (CUresult status = begin_context_call("cuStreamCreate"); status != CUDA_SUCCESS) return status;
  // Any bit outside the mask fails the call: flags of 3 leave 2 after masking, hence an invalid
  // value.
  if (stream == nullptr || (flags & ~kStreamFlags) != 0) return CUDA_ERROR_INVALID_VALUE;
  *stream = streams().insert(std::make_unique<Stream>());
  return CUDA_SUCCESS;
}

CUresult cuStreamDestroy_v2(Stream* stream) {
  if (CUresult status = begin_context_call("cuStreamDestroy_v2"); status != CUDA_SUCCESS) return status;
  // The taken object is a temporary that is destroyed as this statement ends. A second destroy of
  // the same handle finds no entry and reports an invalid handle.
  return streams().take(stream) ? CUDA_SUCCESS : CUDA_ERROR_INVALID_HANDLE;
}

CUresult cuStreamSynchronize(Stream* stream) {
  if (CUresult status = begin_context_call("cuStreamSynchronize"); status != CUDA_SUCCESS) return status;
  return is_valid_stream(stream) ? CUDA_SUCCESS : CUDA_ERROR_INVALID_HANDLE;
}

CUresult cuEventCreate(Event** event, unsigned int flags) {
  if (CUresult status = begin_context_call("cuEventCreate"); status != CUDA_SUCCESS) return status;
  if (event == nullptr || (flags & ~kEventFlags) != 0) return CUDA_ERROR_INVALID_VALUE;
  *event = events().insert(std::make_unique<Event>());
  return CUDA_SUCCESS;
}

CUresult cuEventRecord(Event* event, Stream* stream) {
  if (CUresult status = begin_context_call("cuEventRecord"); status != CUDA_SUCCESS) return status;
  // Both handles must be valid, and nothing is stored in the event.
  return events().contains(event) && is_valid_stream(stream) ? CUDA_SUCCESS : CUDA_ERROR_INVALID_HANDLE;
}

CUresult cuEventSynchronize(Event* event) {
  if (CUresult status = begin_context_call("cuEventSynchronize"); status != CUDA_SUCCESS) return status;
  // Since recording leaves no trace, an event that was never recorded synchronises successfully
  // too.
  return events().contains(event) ? CUDA_SUCCESS : CUDA_ERROR_INVALID_HANDLE;
}

CUresult cuEventDestroy_v2(Event* event) {
  if (CUresult status = begin_context_call("cuEventDestroy_v2"); status != CUDA_SUCCESS) return status;
  return events().take(event) ? CUDA_SUCCESS : CUDA_ERROR_INVALID_HANDLE;
}

}  // extern "C"
