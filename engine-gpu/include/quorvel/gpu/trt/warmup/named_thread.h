// A joinable thread with a name the OS can show, that reports an escaped
// exception at join instead of terminating the process.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "quorvel/types/result.h"

namespace quorvel::trt {

// Linux keeps at most 15 bytes of a thread name; longer names are cut there
// (back to a whole UTF-8 character), never refused.
std::string os_thread_name(std::string_view name);

// The text of a caught failure: the exception's message when it has one,
// otherwise "TensorRT warm-up build panicked".
std::string panic_payload_to_string(const std::exception_ptr& payload);

class NamedThread {
 public:
  // Starts `body` on a new thread named `name` (as os_thread_name gives it).
  // Error: the "{}" kind with the operating system's reason, e.g. "Resource
  // temporarily unavailable (os error 11)".
  static Result<NamedThread> spawn(std::string name, std::function<void()> body);

  NamedThread(NamedThread&&) noexcept = default;
  NamedThread& operator=(NamedThread&&) = delete;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  // Joins a thread nobody joined.
  ~NamedThread();

  // True once the body has returned or thrown.
  bool is_finished() const { return state_->finished.load(); }

  // Waits for the body; the caught exception when it threw.
  std::optional<std::exception_ptr> join();

 private:
  struct State {
    std::atomic<bool> finished{false};
    std::exception_ptr failure;  // written by the thread before `finished`
  };

  NamedThread(std::shared_ptr<State> state, std::thread thread)
      : state_(std::move(state)), thread_(std::move(thread)) {}

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace quorvel::trt
