// Result<T>: a value or the Failure that prevented it. Functions that can fail return one;
// nothing throws across module boundaries.
//
//   Result<Settings> settings = load_settings(paths);
//   if (!settings) return settings.error();
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/failure.h"

namespace vt {

// The variant's index is the only record of the outcome: 0 holds the value, 1 the Failure.
// Constructors select the alternative by index, so a T that could be built from a Failure is still
// stored on the side it was meant for.
template <class T>
class [[nodiscard]] Result {
 public:
  static_assert(!std::is_same_v<std::remove_cv_t<T>, Failure>, "Result<Failure> is ambiguous");

  Result(const T& value) : state_(std::in_place_index<0>, value) {}
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}
  // Accepts anything T can be built from, such as a string literal for Result<std::string>. The
  // exclusions leave T, Failure and Result to the other constructors; otherwise a non-const Result
  // lvalue could match here better than the copy constructor.
  template <class U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, Failure> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // Precondition: has_value(). With asserts compiled out, std::get throws std::bad_variant_access
  // instead.
  T& value() & { assert(has_value()); return std::get<0>(state_); }
  const T& value() const& { assert(has_value()); return std::get<0>(state_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Failure& error() const { assert(!has_value()); return std::get<1>(state_); }

  // Copies the held value out, so T must be copyable; the fallback is converted to T only on
  // failure.
  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, Failure> state_;
};

// Success without a value.
template <>
class [[nodiscard]] Result<void> {
 public:
  // The empty optional means success, so has_value() negates it.
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)) {}

  bool has_value() const { return !failure_; }
  explicit operator bool() const { return has_value(); }
  const Failure& error() const { assert(failure_); return *failure_; }

 private:
  std::optional<Failure> failure_;
};

using Status = Result<void>;

inline Status ok() { return {}; }

}  // namespace vt
