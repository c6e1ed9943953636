#pragma once
// A value or a failure text. Failures are plain texts, never codes: a failing step
// returns a prefix naming the step followed by the cause.

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace lumirel {

struct Failure {
  std::string text;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure.text)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }

  const std::string& error() const& { assert(!ok()); return std::get<1>(state_); }
  std::string&& error() && { assert(!ok()); return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, std::string> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failed_(true), error_(std::move(failure.text)) {}

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }
  const std::string& error() const& { assert(!ok()); return error_; }
  std::string&& error() && { assert(!ok()); return std::move(error_); }

 private:
  bool failed_ = false;
  std::string error_;
};

inline Result<void> ok() { return {}; }

// A failure gets the step's prefix in front of the lower layer's text; a value passes.
template <class T>
Result<T> prefixed(std::string_view step_prefix, Result<T> r) {
  if (r.ok()) return r;
  return fail(std::string(step_prefix) + std::move(r).error());
}

}  // namespace lumirel
