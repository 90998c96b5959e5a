/*
 * Defines the built-in exception classes as constant records under RuntimeException, and bridges
 * them to C++ exceptions. Raise throws a Raised carrying the exception object, and CaughtException
 * turns whatever is in flight into one. A single pending slot holds an exception that a boundary
 * caught until some caller takes it.
 */
#include "runtime/exception.h"

#include <exception>
#include <new>

#include "runtime/class_record.h"

namespace runtime {
namespace {
constinit ClassRecord runtimeExceptionClass{.name = "RuntimeException", .kind = class_kind::kClass};
constinit ClassRecord nilObjectExceptionClass{
    .base = &runtimeExceptionClass, .name = "NilObjectException", .kind = class_kind::kClass};
constinit ClassRecord typeMismatchExceptionClass{
    .base = &runtimeExceptionClass, .name = "TypeMismatchException", .kind = class_kind::kClass};
constinit ClassRecord invalidArgumentExceptionClass{
    .base = &runtimeExceptionClass, .name = "InvalidArgumentException", .kind = class_kind::kClass};
constinit ClassRecord ioExceptionClass{
    .base = &runtimeExceptionClass, .name = "IOException", .kind = class_kind::kClass};
// This record has no accessor function; CaughtException uses it for std::bad_alloc.
constinit ClassRecord outOfMemoryExceptionClass{
    .base = &runtimeExceptionClass, .name = "OutOfMemoryException", .kind = class_kind::kClass};
constinit ClassRecord unsupportedOperationExceptionClass{
    .base = &runtimeExceptionClass, .name = "UnsupportedOperationException", .kind = class_kind::kClass};

// One slot: the run time is single-threaded, like the framework's main thread.
constinit RuntimeException* pending = nullptr;
}  // namespace

RuntimeException::RuntimeException(const ClassRecord* cls, Ref<String> message)
    : Object(cls), message_(std::move(message)) {}

const ClassRecord* RuntimeException::Lookup() { return &runtimeExceptionClass; }

Ref<RuntimeException> RuntimeException::Make(const ClassRecord* cls, std::string_view message) {
  return Ref<RuntimeException>::Adopt(new RuntimeException(cls, String::From(message)));
}

const ClassRecord* NilObjectExceptionClass() { return &nilObjectExceptionClass; }
const ClassRecord* TypeMismatchExceptionClass() { return &typeMismatchExceptionClass; }
const ClassRecord* InvalidArgumentExceptionClass() { return &invalidArgumentExceptionClass; }
const ClassRecord* IOExceptionClass() { return &ioExceptionClass; }
const ClassRecord* UnsupportedOperationExceptionClass() { return &unsupportedOperationExceptionClass; }

void Raise(Ref<RuntimeException> exception) { throw Raised(std::move(exception)); }

void Raise(const ClassRecord* cls, std::string_view message) { Raise(RuntimeException::Make(cls, message)); }

Ref<RuntimeException> CaughtException() {
  try {
    // Rethrows the exception currently being handled. Outside a catch block there is none, and
    // std::terminate runs.
    throw;
  } catch (const Raised& raised) {
    return raised.exception();
  } catch (const std::bad_alloc&) {
    return RuntimeException::Make(&outOfMemoryExceptionClass, "out of memory");
  } catch (const std::exception& failure) {
    return RuntimeException::Make(&runtimeExceptionClass, failure.what());
  } catch (...) {
    return RuntimeException::Make(&runtimeExceptionClass, "unknown failure");
  }
}

void SetPendingException(Ref<RuntimeException> exception) noexcept {
  // Setting a new exception over a pending one releases the older reference, so only the latest
  // survives.
  if (pending) pending->Release();
  pending = exception.Leak();
}

Ref<RuntimeException> TakePendingException() noexcept {
  // exchange leaves the slot empty, so HasPendingException turns false and a second take returns
  // nil.
  return Ref<RuntimeException>::Adopt(std::exchange(pending, nullptr));
}

bool HasPendingException() noexcept { return pending != nullptr; }

}  // namespace runtime
