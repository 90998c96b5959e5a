#include "support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "loginhelper-test.XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // Resolved, so paths compare equal to what the system reports.
  path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::Folder(const std::string& relative) const { std::filesystem::create_directories(path_ / relative); }

void TempDir::File(const std::string& relative, const std::string& contents) const {
  std::filesystem::create_directories((path_ / relative).parent_path());
  std::ofstream(path_ / relative) << contents;
}

}  // namespace testing_support
