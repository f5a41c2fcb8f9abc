/*
 * Wraps the system's dynamic loader: opens the first library of a list that loads, looks up
 * symbols in it and closes it when its owner goes away. Addresses obtained from a library are
 * valid only while it stays open. Failures caused by a lack of memory are kept apart from those of
 * a missing or unusable library.
 */
#include "quorvel/gpu/cuda/dynamic_library.h"

#include <dlfcn.h>

#include <string_view>
#include <utility>

#include "quorvel/types/allocation.h"

namespace quorvel::cuda {
namespace {

std::string last_dl_error() {
  // Reading the error also clears it, so it is fetched once and copied.
  const char* text = dlerror();
  return text != nullptr ? std::string(text) : std::string("unknown dynamic loader error");
}

}  // namespace

bool failed_for_memory(std::string_view dl_error) {
  // The loader's texts when the address space or memory runs short: its
  // segments or their zero-filled pages cannot be mapped, or an allocation
  // fails (ENOMEM's own text).
  for (const std::string_view memory_text :
       {"failed to map segment from shared object", "cannot map zero-fill pages", "Cannot allocate memory"}) {
    if (dl_error.find(memory_text) != std::string_view::npos) return true;
  }
  return false;
}

Result<DynamicLibrary> DynamicLibrary::open(std::initializer_list<const char*> candidates) {
  std::string tried;
  std::string error;
  bool memory_ran_short = false;
  for (const char* candidate : candidates) {
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps
    // the library's symbols from resolving those of others.
    if (void* handle = dlopen(candidate, RTLD_NOW | RTLD_LOCAL)) return DynamicLibrary(handle, candidate);
    error = last_dl_error();
    // Stays set once seen: if the first candidate lacks memory and the second is not installed,
    // the result is still out of memory.
    memory_ran_short = memory_ran_short || failed_for_memory(error);
    if (!tried.empty()) tried += ", ";
    tried += candidate;
  }
  if (memory_ran_short) return out_of_memory(std::nullopt, std::nullopt);
  // Lists every candidate tried, but only the last one's loader text.
  return QuorvelEngineError::ort(tried + " could not be loaded: " + error);
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), name_(std::move(other.name_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    name_ = std::move(other.name_);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

Result<void*> DynamicLibrary::symbol(const char* symbol) const {
  dlerror();
  void* address = dlsym(handle_, symbol);
  if (address == nullptr) return QuorvelEngineError::ort(name_ + ": missing symbol " + symbol);
  return address;
}

// Callable only on an expiring binder, because it moves the stored error out.
Result<void> SymbolBinder::finish() && {
  if (first_error_) return std::move(*first_error_);
  return ok();
}

}  // namespace quorvel::cuda
