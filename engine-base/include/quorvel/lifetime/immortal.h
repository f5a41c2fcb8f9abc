// A process-wide object that is never destroyed. exit() runs the destructors
// of static objects while threads the program left running (daemon threads
// past the interpreter's grace) may still be inside the engine or a stand-in;
// an object held here is built on first use and stays valid under them until
// the process ends. Its memory stays reachable from static storage, so leak
// checkers do not report it.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace quorvel {

// Tag of the constructor that builds the object from what a function returns,
// for types that can be neither copied nor moved.
struct BuiltBy {};
inline constexpr BuiltBy kBuiltBy{};

// Use as a function-local static: `static Immortal<Table> table;`. The holder
// itself is trivially destructible, so no destructor is registered at exit.
template <class T>
class Immortal {
 public:
  template <class... Args>
  requires std::is_constructible_v<T, Args...>
  explicit Immortal(Args&&... args) { ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...); }
  // The object `make()` returns, built in place.
  template <class Make>
  Immortal(BuiltBy, Make&& make) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Make>(make)());
  }
  Immortal(const Immortal&) = delete;
  Immortal& operator=(const Immortal&) = delete;

  T& operator*() noexcept { return *object(); }
  const T& operator*() const noexcept { return *object(); }
  T* operator->() noexcept { return object(); }
  const T* operator->() const noexcept { return object(); }

 private:
  T* object() noexcept { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* object() const noexcept { return std::launder(reinterpret_cast<const T*>(storage_)); }

  alignas(T) std::byte storage_[sizeof(T)];
};

}  // namespace quorvel
