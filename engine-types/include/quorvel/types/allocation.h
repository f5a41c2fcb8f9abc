// Allocations that can fail for want of memory. The buffers that grow with an
// input are made by `sized_vector` or `reserved_vector`, whose failure carries
// the bytes asked for; the work on one input runs under `memory_net`, which turns any failed
// allocation inside it (std::bad_alloc, or std::length_error from a size no
// vector can hold) into that input's error, so that a batch goes on with the
// next input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "quorvel/types/error.h"
#include "quorvel/types/saturating.h"

namespace quorvel {

// A failed allocation of a known size.
class AllocationFailure : public std::bad_alloc {
 public:
  explicit AllocationFailure(std::uint64_t bytes) : bytes_(bytes) {}

  std::uint64_t bytes() const noexcept { return bytes_; }
  const char* what() const noexcept override { return "allocation failure"; }

 private:
  std::uint64_t bytes_;
};

// `make()`, rethrowing a failed allocation as AllocationFailure naming
// `bytes`.
template <class Make>
auto allocating(std::uint64_t bytes, const Make& make) -> decltype(make()) {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    throw AllocationFailure(bytes);
  } catch (const std::length_error&) {
    throw AllocationFailure(bytes);
  }
}

// `count` value-initialised elements; throws AllocationFailure naming
// count × sizeof(T) bytes when they cannot be allocated.
template <class T>
std::vector<T> sized_vector(std::size_t count) {
  return allocating(saturating_multiply<std::uint64_t>(count, sizeof(T)), [count] { return std::vector<T>(count); });
}

// An empty vector with room for `capacity` elements; throws like sized_vector.
template <class T>
std::vector<T> reserved_vector(std::size_t capacity) {
  return allocating(saturating_multiply<std::uint64_t>(capacity, sizeof(T)), [capacity] {
    std::vector<T> reserved;
    reserved.reserve(capacity);
    return reserved;
  });
}

// The error of an allocation that failed while `subject` was worked on:
// "{subject}: out of memory: {bytes} bytes could not be allocated", with "an
// unknown number of" for {bytes} when the size is unknown (a library that
// reports only that it failed). Without a subject the text begins "out of
// memory: ", as every out-of-memory error of the engine does after its
// subject.
QuorvelEngineError out_of_memory(std::optional<std::string_view> subject, std::optional<std::uint64_t> bytes);

// Call only from a handler: whether the exception being handled is a failed
// allocation (std::bad_alloc, or std::length_error from a size no vector can
// hold).
bool handling_allocation_failure() noexcept;

// Whether `error` is an out-of-memory error of out_of_memory() without a
// subject, as the platform layer returns it: a step name is not put in front
// of it, so it reads as every other out-of-memory error.
bool is_out_of_memory(const QuorvelEngineError& error);

// Call only from a handler: out_of_memory(subject, …) when the exception
// being handled is a failed allocation (std::bad_alloc, or std::length_error
// from a size no vector can hold); any other exception is rethrown.
QuorvelEngineError current_allocation_failure(std::optional<std::string_view> subject);

// `work()`, a Result, or out_of_memory(subject, …) when an allocation inside
// it fails. Anything else it throws passes through.
template <class Work>
auto memory_net(std::optional<std::string_view> subject, const Work& work) -> decltype(work()) {
  try {
    return work();
  } catch (...) {
    return current_allocation_failure(subject);
  }
}

}  // namespace quorvel
