/*
 * Holds the state that entry points check before they do their work. The initialised flag, the
 * context and the stream table are shared by the process, while the current context belongs to
 * each thread. begin_context_call runs begin_call first, so an injected failure or missing cuInit
 * is reported ahead of a missing context.
 */
#include "driver_state.h"

#include <atomic>
#include <cstdint>

#include "quorvel/lifetime/immortal.h"

namespace quorvel_standin {
namespace {

std::atomic<bool> initialised{false};
// A new thread starts with none and must set its own, even if another thread already has.
thread_local Context* current_context = nullptr;

// CU_STREAM_LEGACY and CU_STREAM_PER_THREAD.
constexpr std::uintptr_t kLegacyStream = 0x1;
constexpr std::uintptr_t kPerThreadStream = 0x2;

}  // namespace

Context* primary_context() {
  static quorvel::Immortal<Context> context;
  return &*context;
}

void mark_initialised() { initialised = true; }

CUresult begin_call(std::string_view entry_point) {
  if (auto injected = injected_error(entry_point)) return *injected;
  return initialised ? CUDA_SUCCESS : CUDA_ERROR_NOT_INITIALIZED;
}

CUresult begin_context_call(std::string_view entry_point) {
  if (CUresult status = begin_call(entry_point); status != CUDA_SUCCESS) return status;
  return current_context != nullptr ? CUDA_SUCCESS : CUDA_ERROR_INVALID_CONTEXT;
}

void set_current_context(Context* context) { current_context = context; }

HandleTable<Stream>& streams() {
  static quorvel::Immortal<HandleTable<Stream>> table;
  return *table;
}

bool is_valid_stream(Stream* stream) {
  const auto address = reinterpret_cast<std::uintptr_t>(stream);
  // The special handles are small integers and not real objects, so they are compared as numbers
  // before the table is asked.
  return address == 0 || address == kLegacyStream || address == kPerThreadStream || streams().contains(stream);
}

}  // namespace quorvel_standin
