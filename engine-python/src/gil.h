// Guards for the interpreter lock: release it around native work, take it
// back (from any thread) for Python work.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Releases the lock held by the calling thread; restores it on destruction,
// also while an exception unwinds, so the barrier always runs with the lock held.
class GilRelease {
 public:
  GilRelease() : saved_(PyEval_SaveThread()) {}
  ~GilRelease() { PyEval_RestoreThread(saved_); }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  PyThreadState* saved_;
};

// Takes the lock from any thread (one that holds it, one that released it,
// or one Python has never seen). Never construct while holding an engine lock.
class GilAcquire {
 public:
  GilAcquire() : state_(PyGILState_Ensure()) {}
  ~GilAcquire() { PyGILState_Release(state_); }
  GilAcquire(const GilAcquire&) = delete;
  GilAcquire& operator=(const GilAcquire&) = delete;

 private:
  PyGILState_STATE state_;
};

}  // namespace quorvel::python
