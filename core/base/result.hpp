#pragma once

#include <concepts>
#include <string>
#include <utility>
#include <variant>

namespace tovalnex {

// An error travels as a value: one line of text meant for the page.
struct Error {
  std::string text;
};

inline Error make_error(std::string text) { return Error{std::move(text)}; }

// A value or an error. Small stand-in for std::expected, which C++20 lacks. The error is an Error
// unless the caller needs to tell failures apart before they become text (the HTTP client does).
template <class T, class E = Error>
class Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(E error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& failure() const { return std::get<1>(data_); }
  const std::string& error() const requires std::same_as<E, Error> { return failure().text; }
  E take_error() && { return std::get<1>(std::move(data_)); }

 private:
  std::variant<T, E> data_;
};

// An operation that yields nothing on success.
template <class E>
class Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)), failed_(true) {}  // NOLINT(google-explicit-constructor)
  static Result success() { return {}; }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }

  const E& failure() const { return error_; }
  const std::string& error() const requires std::same_as<E, Error> { return error_.text; }
  E take_error() && { return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace tovalnex

// Unwraps a Result into `lhs`, or returns its error from the enclosing function. `lhs` may be a
// declaration, so it cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TOVALNEX_CONCAT_INNER(a, b) a##b
#define TOVALNEX_CONCAT(a, b) TOVALNEX_CONCAT_INNER(a, b)
#define TOVALNEX_TRY_IMPL(tmp, lhs, expr)            \
  auto tmp = (expr);                                 \
  if (!tmp.ok()) return std::move(tmp).take_error(); \
  lhs = std::move(tmp).value()
#define TOVALNEX_TRY(lhs, expr) TOVALNEX_TRY_IMPL(TOVALNEX_CONCAT(try_result_, __LINE__), lhs, expr)
// NOLINTEND(bugprone-macro-parentheses)
