// Guards for the interpreter lock: release it around native work, take it
// back (from any thread) for Python work. Neither lets the interpreter's exit
// end a thread inside the module (see interpreter_exit.h).
#pragma once

#include <Python.h>

#include <type_traits>
#include <utility>

#include "interpreter/interpreter_exit.h"

namespace quorvel::python {

// Releases the lock held by the calling thread for native work; takes it back
// on destruction, also while an exception unwinds, so the barrier always runs
// with the lock held. Once the interpreter is exiting, a thread other than
// the finalising one never takes it back: it is parked instead, before the
// native work if it had not begun, else after it.
class GilRelease {
 public:
  GilRelease() : saved_(PyEval_SaveThread()) {
    if (!in_engine_) park_thread_forever();
  }
  ~GilRelease() {
    in_engine_.stop_holding_exit();
    const GatePass taking_lock;
    if (!taking_lock) park_thread_forever();
    call_or_park([this] { PyEval_RestoreThread(saved_); });
  }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  PyThreadState* saved_;
  GatePass in_engine_;
};

// Takes the lock from any thread (one that holds it, one that released it,
// or one Python has never seen), unless the interpreter is exiting: then it
// holds nothing and held() is false. The exit waits for the scope to end, so
// keep the Python work in it short, run each CPython call that may ask for the
// lock through call_or_park, and code the caller supplies (which may never
// return) through call_without_holding_exit. Never construct while holding an
// engine lock.
class GilAcquire {
 public:
  GilAcquire() {
    if (pass_) state_ = call_or_park([] { return PyGILState_Ensure(); });
  }
  ~GilAcquire() {
    if (pass_) PyGILState_Release(state_);
  }
  GilAcquire(const GilAcquire&) = delete;
  GilAcquire& operator=(const GilAcquire&) = delete;

  bool held() const { return static_cast<bool>(pass_); }

  // Runs `call` (Python code the caller supplies, which may never return)
  // through call_or_park, and from now on the exit no longer waits for this
  // scope. Requires held().
  template <class Call>
  std::invoke_result_t<Call&> call_without_holding_exit(Call&& call) {
    pass_.stop_holding_exit();
    return call_or_park(std::forward<Call>(call));
  }

 private:
  GatePass pass_;
  PyGILState_STATE state_{};
};

}  // namespace quorvel::python
