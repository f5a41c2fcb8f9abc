#include "interpreter/interpreter_exit.h"

#include <Python.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "quorvel/lifetime/exit_before_teardown.h"
#include "quorvel/lifetime/per_process.h"
#include "values/python_ref.h"

namespace quorvel::python {

struct ExitGate {
  std::mutex mutex;
  std::condition_variable pass_ended;
  // Set under mutex; read without it by the checks every log event and every
  // file of a batch makes.
  std::atomic<bool> closed = false;
  // Guarded by mutex:
  unsigned long closing_thread = 0;  // the thread that ran the hook
  std::size_t counted_passes = 0;
};

namespace {

// The gate of the calling process (see per_process.h): never destroyed, so
// threads still inside the engine when the process exits keep it.
ExitGate& gate() {
  static PerProcess<ExitGate> gates;
  return gates.get([] { return ExitGate(); });
}

PyObject* close_gate(PyObject*, PyObject*) {
  ExitGate& exit_gate = gate();
  std::unique_lock lock(exit_gate.mutex);
  exit_gate.closed = true;
  exit_gate.closing_thread = PyThread_get_thread_ident();
  if (exit_gate.counted_passes == 0) Py_RETURN_NONE;
  lock.unlock();
  // The threads waited for may be waiting for the lock.
  PyThreadState* const saved = PyEval_SaveThread();
  lock.lock();
  const bool all_passes_ended =
      exit_gate.pass_ended.wait_for(lock, kExitGrace, [&] { return exit_gate.counted_passes == 0; });
  lock.unlock();
  // Threads left working in the engine may be inside any library it uses.
  if (!all_passes_ended) end_exit_before_teardown();
  PyEval_RestoreThread(saved);
  Py_RETURN_NONE;
}

PyMethodDef close_gate_definition = {"_close_interpreter_exit_gate", close_gate, METH_NOARGS, nullptr};

}  // namespace

bool register_interpreter_exit_hook() {
  const PyRef hook = PyRef::steal(PyCFunction_NewEx(&close_gate_definition, nullptr, nullptr));
  if (!hook) return false;
  const PyRef atexit = PyRef::steal(PyImport_ImportModule("atexit"));
  if (!atexit) return false;
  const PyRef registered = PyRef::steal(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
  return static_cast<bool>(registered);
}

bool interpreter_exiting() noexcept { return gate().closed.load(); }

bool exit_stops_calling_thread() noexcept {
  ExitGate& exit_gate = gate();
  if (!exit_gate.closed.load()) return false;
  const std::lock_guard lock(exit_gate.mutex);
  return exit_gate.closing_thread != PyThread_get_thread_ident();
}

GatePass::GatePass() noexcept : gate_(&gate()) {
  const std::lock_guard lock(gate_->mutex);
  holds_exit_ = !gate_->closed;
  granted_ = holds_exit_ || gate_->closing_thread == PyThread_get_thread_ident();
  if (holds_exit_) ++gate_->counted_passes;
}

void GatePass::stop_holding_exit() noexcept {
  if (!holds_exit_ || !granter_.is_current()) return;
  holds_exit_ = false;
  {
    const std::lock_guard lock(gate_->mutex);
    --gate_->counted_passes;
  }
  gate_->pass_ended.notify_all();
}

bool refuse_sub_interpreter() {
  if (PyInterpreterState_GetID(PyInterpreterState_Get()) == 0) return true;
  PyErr_SetString(PyExc_ImportError,
                  "_quorvel_engine_core cannot be imported in a sub-interpreter: the engine serves the main "
                  "interpreter only");
  return false;
}

void park_thread_forever() noexcept {
  while (true) pause();
}

}  // namespace quorvel::python
