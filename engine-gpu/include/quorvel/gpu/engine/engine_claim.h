// The one-engine-per-process flag. ONNX Runtime's environment is process-wide,
// so the engine that sets the flag holds it until its teardown ends; a failed
// creation gives it back. A forked child has a flag of its own, clear: the
// engine it inherited is never used or dropped there.
#pragma once

#include <atomic>

#include "quorvel/types/result.h"

namespace quorvel {

class EngineClaim {
 public:
  // Sets the flag with one sequentially consistent exchange. When it was
  // already set it stays set (it belongs to the existing engine) and the result
  // is the "Engine already created. ..." error.
  static Result<EngineClaim> acquire();

  EngineClaim(EngineClaim&& other) noexcept;
  EngineClaim& operator=(EngineClaim&&) = delete;
  EngineClaim(const EngineClaim&) = delete;
  EngineClaim& operator=(const EngineClaim&) = delete;
  // Clears the flag unless release() already did.
  ~EngineClaim();

  // Clears the flag now, so that a new engine may be created.
  void release() noexcept;

 private:
  explicit EngineClaim(std::atomic<bool>* flag) : flag_(flag) {}

  std::atomic<bool>* flag_;  // the flag this claim set; null once released
};

}  // namespace quorvel
