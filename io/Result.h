// What an operation on files and sockets came to: its value, or why there is none — the text a
// message shows, and the system's error number where one applies. One type for io/ and for the
// simulator's and the tools' file and socket handling.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace io {

// The system's text for an error number, as strerror gives it (thread-safe).
std::string SystemText(int error);

// For operations that give nothing back but success.
struct Done {};

template <typename T>
class Result {
 public:
  // Not explicit: a value given back is a success.
  Result(T value) : m_value(std::move(value)) {}
  static Result Failure(const std::string& problem, int error = 0) {
    Result result;
    result.m_problem = problem;
    result.m_error = error;
    return result;
  }
  // A failure the system reported: its error number, with the system's text for it.
  static Result SystemFailure(int error) { return Failure(SystemText(error), error); }
  // Carries another result's failure over to this type.
  template <typename U>
  static Result FailureOf(const Result<U>& other) {
    return Failure(other.Problem(), other.Error());
  }

  explicit operator bool() const { return m_value.has_value(); }
  T& operator*() { return *m_value; }
  const T& operator*() const { return *m_value; }
  T* operator->() { return &*m_value; }
  const T* operator->() const { return &*m_value; }
  // Why it failed, for a message; empty on success.
  const std::string& Problem() const { return m_problem; }
  // The system's error number of the failure, or 0 where none applies.
  int Error() const { return m_error; }

 private:
  Result() = default;
  std::optional<T> m_value;
  std::string m_problem;
  int m_error = 0;
};

using Status = Result<Done>;

}  // namespace io
