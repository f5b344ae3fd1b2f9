// A value together with an error text, the way the program's functions report
// failure: the error is empty on success, and callers that only care whether
// something worked test the result as a boolean.
#pragma once

#include <string>
#include <utility>

template <class T>
struct [[nodiscard]] Result {
  T value{};
  std::string error;

  static Result failure(std::string why) { return Result{T{}, std::move(why)}; }
  explicit operator bool() const { return error.empty(); }
};

// The outcome of an operation that gives nothing but success or a reason.
struct [[nodiscard]] Status {
  std::string error;

  static Status ok() { return {}; }
  static Status failure(std::string why) { return Status{std::move(why)}; }
  explicit operator bool() const { return error.empty(); }
};
