#include "os/os.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace platform::os {

SystemError::SystemError(const char* call, int error)
    : std::runtime_error(std::string(call) + ": " + std::strerror(error)), call_(call), error_(error) {}

bool IsNothingThereError(int error) noexcept {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EACCES:
      return true;
    default:
      return false;
  }
}

}  // namespace platform::os
