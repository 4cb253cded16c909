// A value or the message that says why there is none. Routines that can fail for reasons
// the user must act on (a missing setting, an unreadable file) return one of these instead
// of throwing; the message is meant to be shown as it is.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace ob {

class Status {
 public:
  static Status Ok() { return Status(); }
  static Status Fail(std::string message) {
    Status s;
    s.ok_ = false;
    s.message_ = std::move(message);
    return s;
  }
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  // Empty when ok.
  const std::string& message() const { return message_; }

 private:
  bool ok_ = true;
  std::string message_;
};

template <typename T>
class Result {
 public:
  static Result Ok(T value) {
    Result r;
    r.value_ = std::move(value);
    return r;
  }
  static Result Fail(std::string message) {
    Result r;
    r.message_ = std::move(message);
    return r;
  }
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only when ok().
  const T& value() const { return *value_; }
  T& value() { return *value_; }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return &*value_; }
  T value_or(T fallback) const { return ok() ? *value_ : std::move(fallback); }
  // Empty when ok.
  const std::string& message() const { return message_; }
  Status status() const { return ok() ? Status::Ok() : Status::Fail(message_); }

 private:
  Result() = default;
  std::optional<T> value_;
  std::string message_;
};

}  // namespace ob
