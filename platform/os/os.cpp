/*
 * Builds SystemError's message as the call's name, a colon and strerror's text for the error
 * number, keeping both for call() and error().
 */
#include "os/os.h"

#include <cstring>
#include <string>

namespace platform::os {

SystemError::SystemError(const char* call, int error)
    : std::runtime_error(std::string(call) + ": " + std::strerror(error)), call_(call), error_(error) {}

}  // namespace platform::os
