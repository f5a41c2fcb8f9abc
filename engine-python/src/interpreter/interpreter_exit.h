// The interpreter's exit as the module's threads meet it. Once finalisation
// has begun, CPython ends any other thread that asks for the interpreter lock
// with pthread_exit, and the forced unwind that follows aborts the process
// when it meets a noexcept frame of ours (a guard's destructor, the entry
// barrier) or runs destructors of ours without the lock. And once it has
// ended, exit() destroys the process's static objects (the platform's worker
// pools, loaded libraries) under any thread still inside the engine.
//
// So an atexit hook, which runs before finalisation begins, closes a gate:
// from then on no thread but the finalising one enters the engine or takes
// the lock through the module again (it is parked instead), and batches stop
// at their next check. The hook waits, with the lock released, for the
// threads already on their way. A thread the interpreter ends all the same
// (one still in Python code when the wait ran out) is parked where it asked
// for the lock, before any frame of ours unwinds. A thread still working in
// the engine when the wait ran out goes on safely: the process-wide state it
// may reach is never destroyed (quorvel/lifetime/immortal.h), and the exit
// then ends before the libraries' teardown (exit_before_teardown.h).
//
// The gate belongs to the main interpreter, the only one that loads the
// module, and each process has its own: a forked child starts with an open
// gate that counts none of its parent's threads.
#pragma once

#include <cxxabi.h>

#include <chrono>
#include <type_traits>

#include "quorvel/lifetime/owning_process.h"

namespace quorvel::python {

// How long the exit waits for threads inside the engine or taking the lock
// back. Batches stop at their next check (between files, between the chunks
// of a recording), well within it; a call that cannot stop (a model still
// loading, a progress callback or logging handler that never returns) is
// left behind after it, as Python leaves its daemon threads.
inline constexpr std::chrono::seconds kExitGrace{5};

// Registers the atexit hook that closes the gate. Needs the lock; false with a
// Python error. Each module linking this code registers its own.
bool register_interpreter_exit_hook();

// True once the exit hook has run.
bool interpreter_exiting() noexcept;

// True once the exit hook has run, on every thread but the one that ran it
// (and goes on to finalise the interpreter): a batch on such a thread stops.
bool exit_stops_calling_thread() noexcept;

struct ExitGate;

// A thread's pass through the gate, granted until the exit hook runs and
// afterwards only to the thread that ran it. The hook waits up to kExitGrace
// for the passes granted before it closed the gate to stop holding it.
// Threads hold one inside the engine (without the lock) and while taking the
// lock back for short Python work.
class GatePass {
 public:
  GatePass() noexcept;
  ~GatePass() { stop_holding_exit(); }
  GatePass(const GatePass&) = delete;
  GatePass& operator=(const GatePass&) = delete;

  explicit operator bool() const noexcept { return granted_; }

  // The exit no longer waits for this thread; the pass stays granted. In a
  // child forked while the pass was held, nothing: the gate that counts it is
  // the parent's, whose lock a thread the child lacks may have held.
  void stop_holding_exit() noexcept;

 private:
  ExitGate* gate_;  // the gate of the process that granted it
  OwningProcess granter_;
  bool granted_;
  bool holds_exit_;  // the exit hook waits for it
};

// Blocks the calling thread for the rest of the process, holding what it
// holds: for a thread that may no longer take the interpreter lock, the one
// way on that neither unwinds the module's frames nor needs the lock.
[[noreturn]] void park_thread_forever() noexcept;

// Runs `call`, a CPython call that may ask for the lock (taking it back, or
// running Python code that may give it up and ask for it again). Should the
// interpreter end the thread meanwhile, the thread is parked here, before any
// frame of the caller unwinds; `call` itself must own nothing.
template <class Call>
std::invoke_result_t<Call&> call_or_park(Call&& call) {
  try {
    return call();
  } catch (abi::__forced_unwind&) {
    park_thread_forever();
  }
}

// Refuses a module body run outside the main interpreter: false with
// ImportError. Needs the lock.
bool refuse_sub_interpreter();

}  // namespace quorvel::python
