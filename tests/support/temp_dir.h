// A temporary directory, removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }
  // Creates the folder and its ancestors.
  void Folder(const std::string& relative) const;
  // Creates a file (and its folder) holding `contents`.
  void File(const std::string& relative, const std::string& contents = "") const;

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
