// A shared library opened at run time with dlopen, closed when dropped.
// Every loader of the platform layer owns one; symbols are resolved eagerly.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/types/result.h"

namespace quorvel::cuda {

class DynamicLibrary {
 public:
  // Opens the first of `candidates` that dlopen accepts (RTLD_NOW | RTLD_LOCAL),
  // in order. Error ("ONNX Runtime error: {}"): "<candidates joined by ", "> could
  // not be loaded: <dlerror of the last candidate>"; when a candidate could
  // not be mapped for want of memory (failed_for_memory), the out-of-memory
  // error of out_of_memory() instead: the next open may well succeed.
  static Result<DynamicLibrary> open(std::initializer_list<const char*> candidates);

  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary();

  // The candidate name that was opened.
  const std::string& name() const { return name_; }

  // The address of `symbol`. Error: "<library name>: missing symbol <symbol>".
  Result<void*> symbol(const char* symbol) const;

 private:
  DynamicLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}

  void* handle_;
  std::string name_;
};

// Whether a dlerror() text says the library could not be mapped or set up for
// want of memory or address space.
bool failed_for_memory(std::string_view dl_error);

// Resolves a table of typed entry points from one library, keeping the first
// failure so that a loader binds every entry and then checks once.
class SymbolBinder {
 public:
  explicit SymbolBinder(const DynamicLibrary& library) : library_(library) {}

  template <class Function>
  void bind(const char* symbol, Function*& slot) {
    if (first_error_) return;
    auto address = library_.symbol(symbol);
    if (!address) {
      first_error_ = std::move(address).error();
      return;
    }
    slot = reinterpret_cast<Function*>(*address);
  }

  // Success when every bind found its symbol, else the first missing one.
  Result<void> finish() &&;

 private:
  const DynamicLibrary& library_;
  std::optional<QuorvelEngineError> first_error_;
};

}  // namespace quorvel::cuda
