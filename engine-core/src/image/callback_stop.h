// The stop scope asked from inside a C library's callback (libjpeg's progress
// monitor, libpng's read function), which no C++ exception may cross.
#pragma once

#include <exception>

#include "quorvel/types/stop_scope.h"

namespace quorvel::image {

// Whether the work should end: the scope asks to stop, or its check threw
// (an exception a signal handler raised), which is kept in `thrown` for the
// caller to rethrow once the library has returned.
inline bool stop_requested_in_callback(std::exception_ptr& thrown) noexcept {
  try {
    return stop_requested();
  } catch (...) {
    thrown = std::current_exception();
    return true;
  }
}

}  // namespace quorvel::image
