#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tovalnex {

// An error travels as a value: one line of text meant for the page.
struct Error {
  std::string text;
};

inline Error make_error(std::string text) { return Error{std::move(text)}; }

// A value or an error text. Small stand-in for std::expected, which C++20 lacks.
template <class T>
class Result {
 public:
  Result(T value) : data_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : data_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(data_).text; }
  Error take_error() && { return std::get<1>(std::move(data_)); }

 private:
  std::variant<T, Error> data_;
};

// Result of an operation that yields nothing on success.
class Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error.text)), failed_(true) {}  // NOLINT(google-explicit-constructor)
  static Status success() { return {}; }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  bool failed_ = false;
};

}  // namespace tovalnex

// Unwraps a Result into `lhs`, or returns its error from the enclosing function.
#define TOVALNEX_CONCAT_INNER(a, b) a##b
#define TOVALNEX_CONCAT(a, b) TOVALNEX_CONCAT_INNER(a, b)
#define TOVALNEX_TRY_IMPL(tmp, lhs, expr)   \
  auto tmp = (expr);                        \
  if (!tmp.ok()) return std::move(tmp).take_error(); \
  lhs = std::move(tmp).value()
#define TOVALNEX_TRY(lhs, expr) TOVALNEX_TRY_IMPL(TOVALNEX_CONCAT(try_result_, __LINE__), lhs, expr)
