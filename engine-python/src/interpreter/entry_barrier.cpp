#include "interpreter/entry_barrier.h"

#include <new>

#include "errors/error_mapping.h"
#include "quorvel/types/allocation.h"

namespace quorvel::python {

void raise_current_exception() noexcept {
  try {
    // Memory that ran out outside every input's net fails the call like any
    // native error, with the one out-of-memory text.
    to_pyerr(current_allocation_failure(std::nullopt)).raise();
  } catch (const std::bad_alloc&) {
    // Not even the error's text could be made.
    PyErr_NoMemory();
  } catch (const std::exception& exception) {
    raise_panic(exception.what());
  } catch (...) {
    raise_panic("unknown C++ exception");
  }
}

}  // namespace quorvel::python
