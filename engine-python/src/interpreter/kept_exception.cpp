#include "interpreter/kept_exception.h"

#include <utility>

#include "interpreter/interpreter_exit.h"

namespace quorvel::python {
namespace {

// The innermost scope lent to this thread, if any.
thread_local KeptExceptionScope* innermost = nullptr;

}  // namespace

KeptExceptionScope::KeptExceptionScope() : outer_(std::exchange(innermost, this)) {}

KeptExceptionScope::~KeptExceptionScope() { innermost = outer_; }

void KeptExceptionScope::drop_result(PyObject* result) {
  // The result is the call's own object; dropping it may still run a finaliser.
  call_or_park([result] { Py_XDECREF(result); });
}

void KeptExceptionScope::raise_kept() { std::move(*std::exchange(kept_, std::nullopt)).restore(); }

bool keep_current_exception() {
  if (innermost == nullptr || innermost->kept_) return false;
  innermost->kept_.emplace(CapturedPyErr::fetch());
  return true;
}

std::optional<CapturedPyErr> take_kept_exception() {
  if (innermost == nullptr) return std::nullopt;
  return std::exchange(innermost->kept_, std::nullopt);
}

}  // namespace quorvel::python
