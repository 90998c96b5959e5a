// A fresh folder under $TMPDIR or /tmp, removed with everything in it (even
// trees deeper than PATH_MAX) when the test ends.
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Canonical, so that it compares equal to what the system reports.
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Creates the folder, with its ancestors, below this one.
  void Folder(std::string_view relative) const;
  // Creates a file, and its folder, below this one.
  void File(std::string_view relative, std::string_view contents = {}) const;

 private:
  std::string path_;
};

}  // namespace testing_support
