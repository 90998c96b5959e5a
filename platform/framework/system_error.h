#pragma once

#include <string>

#include "os/os.h"
#include "runtime/exception.h"

namespace framework {

// Runs an OS operation; an unexpected system failure becomes the framework's
// IOException, naming the call.
template <class Operation>
auto WithSystemErrorsRaised(Operation operation) -> decltype(operation()) {
  try {
    return operation();
  } catch (const platform::os::SystemError& error) {
    runtime::Raise(runtime::IOExceptionClass(), error.what());
  }
}

}  // namespace framework
