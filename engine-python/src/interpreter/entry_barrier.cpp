#include "interpreter/entry_barrier.h"

#include <new>

namespace quorvel::python {

void raise_current_as_panic() noexcept {
  try {
    throw;
  } catch (const std::exception& exception) {
    raise_panic(exception.what());
  } catch (...) {
    raise_panic("unknown C++ exception");
  }
}

}  // namespace quorvel::python
