// What the benchmark programs share: a failed step ends the program with its
// message, since a benchmark has nothing sensible to carry on with.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "quorvel/types/result.h"

namespace quorvel::bench {

template <class T>
T or_exit(Result<T> result, const char* step) {
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", step, result.error().display().c_str());
    std::exit(1);
  }
  return std::move(result).value();
}

inline void or_exit(Result<void> result, const char* step) {
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", step, result.error().display().c_str());
    std::exit(1);
  }
}

}  // namespace quorvel::bench
