// Allocation failures of one thread on demand, for tests of what a failed
// allocation leaves behind. This test program's operator new, which consults
// them, is defined beside the first test that used it
// (decode_ahead_allocation_test.cpp).
#pragma once

#include <cstddef>
#include <optional>

namespace quorvel::testing {

// On the calling thread, after `allowed` more allocations succeed, every one
// fails with std::bad_alloc; none fails for nullopt.
void fail_allocations_after(std::optional<std::size_t> allowed);

}  // namespace quorvel::testing
