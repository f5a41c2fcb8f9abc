/*
 * Ties named inputs and outputs to a session's binding and collects the output values after a run.
 * A failed bind_input ends the binding's use, and the asserts in the methods catch later calls in
 * builds that keep them.
 */
#include "quorvel/gpu/ort/io_binding.h"

#include <cassert>

#include "quorvel/gpu/ort/status.h"

namespace quorvel::ort {

Result<void> IoBinding::bind_input(const char* name, const Value& value) {
  assert(usable() && "IoBinding used after a failed bind_input");
  auto bound = check(binding_.api(), binding_.api().BindInput(binding_.get(), name, value.get()));
  // Dropping the handle is what makes later calls trip the assert, so a run cannot go ahead with
  // an input missing.
  if (!bound) binding_.reset();
  return bound;
}

// Unlike bind_input, a failure here leaves the binding in place.
Result<void> IoBinding::bind_output(const char* name, const Value& value) {
  assert(usable() && "IoBinding used after a failed bind_input");
  return check(binding_.api(), binding_.api().BindOutput(binding_.get(), name, value.get()));
}

Result<void> IoBinding::bind_output_to_device(const char* name, const MemoryInfo& memory) {
  assert(usable() && "IoBinding used after a failed bind_input");
  return check(binding_.api(), binding_.api().BindOutputToDevice(binding_.get(), name, memory.get()));
}

Result<std::vector<Value>> IoBinding::outputs() const {
  assert(usable() && "IoBinding used after a failed bind_input");
  const OrtApi& api = binding_.api();
  OrtAllocator* allocator = nullptr;
  if (auto done = check(api, api.GetAllocatorWithDefaultOptions(&allocator)); !done) return std::move(done).error();
  OrtValue** values = nullptr;
  size_t count = 0;
  if (auto done = check(api, api.GetBoundOutputValues(binding_.get(), allocator, &values, &count)); !done) {
    return std::move(done).error();
  }
  // Each value is ours one by one; the array itself goes back to the allocator.
  std::vector<Value> outputs;
  // Reserved first, so that the loop taking over the raw values does not reallocate halfway.
  outputs.reserve(count);
  for (size_t index = 0; index < count; ++index) outputs.emplace_back(api, values[index]);
  // Every value is owned by now: a failed free of the array only leaks the array.
  if (values != nullptr) ignore_error(check(api, api.AllocatorFree(allocator, values)));
  return outputs;
}

}  // namespace quorvel::ort
