// Result<T>: a value or a QuorvelEngineError, the only error channel inside
// the engine. Member names follow std::expected so C++23 is a rename.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "quorvel/types/error.h"

namespace quorvel {

template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<T, QuorvelEngineError>, "a Result never holds an error as its value");

 public:
  using value_type = T;

  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(QuorvelEngineError error) : state_(std::in_place_index<1>, std::move(error)) {}

  // Converting construction from a compatible value (e.g. Result<shared_ptr<Base>>
  // from shared_ptr<Derived>).
  template <class U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
           !std::is_same_v<std::remove_cvref_t<U>, QuorvelEngineError> &&
           !std::is_same_v<std::remove_cvref_t<U>, Result>) Result(U&& value)
      : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return checked_value(); }
  const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
  T&& value() && { return std::move(checked_value()); }

  T& operator*() & { return checked_value(); }
  const T& operator*() const& { return const_cast<Result*>(this)->checked_value(); }
  T&& operator*() && { return std::move(checked_value()); }
  T* operator->() { return &checked_value(); }
  const T* operator->() const { return &const_cast<Result*>(this)->checked_value(); }

  const QuorvelEngineError& error() const& {
    assert(!has_value() && "error() on a Result that holds a value");
    return std::get<1>(state_);
  }
  QuorvelEngineError&& error() && {
    assert(!has_value() && "error() on a Result that holds a value");
    return std::get<1>(std::move(state_));
  }

 private:
  T& checked_value() {
    assert(has_value() && "value() on a Result that holds an error");
    return std::get<0>(state_);
  }

  std::variant<T, QuorvelEngineError> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  // Success is spelled `ok()`, never `{}`.
  static Result success() { return Result(); }
  Result(QuorvelEngineError error) : error_(std::move(error)) {}

  bool has_value() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  void value() const { assert(has_value() && "value() on a failed Result<void>"); }

  const QuorvelEngineError& error() const& {
    assert(!has_value() && "error() on a successful Result<void>");
    return *error_;
  }
  QuorvelEngineError&& error() && {
    assert(!has_value() && "error() on a successful Result<void>");
    return std::move(*error_);
  }

 private:
  Result() = default;

  std::optional<QuorvelEngineError> error_;
};

inline Result<void> ok() { return Result<void>::success(); }

// Drops an error on purpose. Every call site says why in a comment.
template <class T>
void ignore_error(Result<T>&&) noexcept {}

}  // namespace quorvel

#define QUORVEL_CONCAT_INNER(a, b) a##b
#define QUORVEL_CONCAT(a, b) QUORVEL_CONCAT_INNER(a, b)

// QUORVEL_TRY(auto x, expr); binds the value of `expr` or returns its error.
// A Result<void> propagates with `if (auto done = expr; !done) return std::move(done).error();`.
#define QUORVEL_TRY(declaration, expression)                          \
  auto QUORVEL_CONCAT(quorvel_try_, __LINE__) = (expression);         \
  if (!QUORVEL_CONCAT(quorvel_try_, __LINE__)) {                      \
    return std::move(QUORVEL_CONCAT(quorvel_try_, __LINE__)).error(); \
  }                                                                   \
  declaration = std::move(*QUORVEL_CONCAT(quorvel_try_, __LINE__))
