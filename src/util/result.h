// SPDX-License-Identifier: GPL-3.0-or-later
// The one error type of the program, and a value-or-error built on it.
//
// Every fallible operation below the commands returns Result<T> (or
// Result<void>): the value, or an Error with its kind and a message. The
// message is complete for its layer ("not a regular file", "line 4: checksum
// mismatch"); callers prefix what they know (the path, the verb). Integer codes
// that a format or a device defines are turned into an Error once, where they
// are produced.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace servoprog::util {

enum class ErrorKind {
  kInput,    // a file, package or argument is not what it must be
  kFile,     // the system refused to open, read or write a file
  kDevice,   // an exchange with the adapter or the servo failed
  kRefused,  // a guard refused before anything happened
};

struct Error {
  ErrorKind kind = ErrorKind::kInput;
  std::string message;
};

inline Error InputError(std::string message) { return {ErrorKind::kInput, std::move(message)}; }
inline Error FileError(std::string message) { return {ErrorKind::kFile, std::move(message)}; }
inline Error DeviceError(std::string message) { return {ErrorKind::kDevice, std::move(message)}; }
inline Error RefusedError(std::string message) { return {ErrorKind::kRefused, std::move(message)}; }

// A value of T, or an Error. Result<void> carries only success or the Error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(state_); }
  // The error's message; empty on success.
  const std::string& message() const {
    static const std::string kNone;
    return ok() ? kNone : error().message;
  }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }
  const std::string& message() const {
    static const std::string kNone;
    return ok() ? kNone : error_->message;
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace servoprog::util
