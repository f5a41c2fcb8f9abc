// The one-engine-per-process flag. ONNX Runtime's environment is process-wide,
// so the engine that sets the flag holds it until its teardown ends; a failed
// creation gives it back.
#pragma once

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
  EngineClaim() = default;

  bool held_ = true;
};

}  // namespace quorvel
