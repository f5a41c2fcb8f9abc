/*
 * Runs a function on a named thread and keeps what it throws for whoever joins. The thread and its
 * handle share a state block, where the exception is stored and where join picks it up. A thread
 * that cannot be started gives an error result, and the destructor waits for a running one.
 */
#include "quorvel/gpu/trt/warmup/named_thread.h"

#include <pthread.h>

#include <new>
#include <system_error>

#include "quorvel/cores/claimed_thread.h"

namespace quorvel::trt {
namespace {

// Linux allows 16 bytes for a thread name including the final zero, and pthread_setname_np refuses
// longer names.
constexpr std::size_t kOsThreadNameBytes = 15;

bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

QuorvelEngineError refused_thread(std::error_code reason) {
  return QuorvelEngineError::message(reason.message() + " (os error " + std::to_string(reason.value()) + ")");
}

}  // namespace

std::string os_thread_name(std::string_view name) {
  if (name.size() <= kOsThreadNameBytes) return std::string(name);
  // The cut moves back until the byte after it starts a character. If bytes 14 and 15 form one
  // character, byte 15 is a continuation, so 14 bytes are kept.
  std::size_t length = kOsThreadNameBytes;
  while (length > 0 && is_continuation_byte(name[length])) --length;
  return std::string(name.substr(0, length));
}

std::string panic_payload_to_string(const std::exception_ptr& payload) {
  try {
    std::rethrow_exception(payload);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "TensorRT warm-up build panicked";
  }
}

Result<NamedThread> NamedThread::spawn(std::string name, std::function<void()> body) {
  std::shared_ptr<State> state;
  std::string os_name;
  try {
    state = std::make_shared<State>();
    os_name = os_thread_name(name);
  } catch (const std::bad_alloc&) {
    // No memory for the thread's state: refused like a thread without a stack.
    return refused_thread(std::make_error_code(std::errc::not_enough_memory));
  }
  std::thread thread;
  const std::error_code refused =
      cores::start_claimed_thread(thread, [state, name = std::move(os_name), body = std::move(body)] {
        // A name the OS refuses only costs the name in a debugger.
        pthread_setname_np(pthread_self(), name.c_str());
        // An exception that left the thread's function would end the process through
        // std::terminate.
        try {
          body();
        } catch (...) {
          state->failure = std::current_exception();
        }
        // Set after the failure is stored, so that a reader who sees true can also see the
        // failure.
        state->finished.store(true);
      });
  if (refused) return refused_thread(refused);
  return NamedThread(std::move(state), std::move(thread));
}

NamedThread::~NamedThread() {
  if (thread_.joinable()) thread_.join();
}

std::optional<std::exception_ptr> NamedThread::join() {
  if (thread_.joinable()) thread_.join();
  // The thread has ended by now, so the failure can be read without a lock. A repeated call gives
  // the same answer.
  if (state_->failure) return state_->failure;
  return std::nullopt;
}

}  // namespace quorvel::trt
