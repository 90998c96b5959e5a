// Framework exceptions are objects; C++ carries them by throwing Raised.
#pragma once

#include <string_view>

#include "runtime/object.h"
#include "runtime/string.h"

namespace runtime {

class RuntimeException : public Object {
 public:
  static const ClassRecord* Lookup();
  // An exception of `cls` (RuntimeException or a subclass) with a message.
  static Ref<RuntimeException> Make(const ClassRecord* cls, std::string_view message);

  const String* Message() const noexcept { return message_.get(); }

 private:
  RuntimeException(const ClassRecord* cls, Ref<String> message);
  Ref<String> message_;
};

// The framework's exception classes that the run time raises itself.
const ClassRecord* NilObjectExceptionClass();
const ClassRecord* TypeMismatchExceptionClass();
const ClassRecord* InvalidArgumentExceptionClass();
const ClassRecord* IOExceptionClass();
const ClassRecord* UnsupportedOperationExceptionClass();

// What a C++ throw carries while a framework exception travels.
class Raised {
 public:
  explicit Raised(Ref<RuntimeException> exception) noexcept : exception_(std::move(exception)) {}
  const Ref<RuntimeException>& exception() const noexcept { return exception_; }

 private:
  Ref<RuntimeException> exception_;
};

[[noreturn]] void Raise(Ref<RuntimeException> exception);
[[noreturn]] void Raise(const ClassRecord* cls, std::string_view message);

// Inside a catch block: the exception being handled, as a framework
// exception (a C++ failure such as running out of memory becomes one).
Ref<RuntimeException> CaughtException();

// The run time's pending-exception slot: where an exception waits between
// a boundary that caught it and the code that will hand it on.
void SetPendingException(Ref<RuntimeException> exception) noexcept;
Ref<RuntimeException> TakePendingException() noexcept;
bool HasPendingException() noexcept;

}  // namespace runtime
