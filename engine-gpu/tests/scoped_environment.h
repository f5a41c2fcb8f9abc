// The tests' name for quorvel::ScopedEnvironment.
#pragma once

#include "quorvel/lifetime/scoped_environment.h"

namespace quorvel::testing {

using quorvel::ScopedEnvironment;

}  // namespace quorvel::testing
