/*
 * Makes a uniquely named folder under an absolute $TMPDIR or /tmp and keeps its canonical path.
 * The destructor deletes the whole tree through directory descriptors, one name per call. Folder
 * and File first create any missing ancestors.
 */
#include "support/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace testing_support {
namespace {

// Reads errno when it throws, so call it straight after the failing call.
[[noreturn]] void Fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// By descriptor, so that no path grows longer than one name.
void RemoveTree(int parent, const char* name) {
  struct stat status {};
  // AT_SYMLINK_NOFOLLOW makes a symlink get unlinked itself rather than its target.
  if (fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(status.st_mode)) {
    unlinkat(parent, name, 0);
    return;
  }
  // Gives the owner access so a folder a test made unreadable can still be listed and emptied.
  fchmodat(parent, name, 0700, 0);
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    if (DIR* folder = fdopendir(fd)) {
      while (const dirent* entry = readdir(folder)) {
        const std::string_view entryName = entry->d_name;
        if (entryName != "." && entryName != "..") RemoveTree(dirfd(folder), entry->d_name);
      }
      closedir(folder);
    } else {
      close(fd);
    }
  }
  // Failures are ignored, so the destructor never throws.
  unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  // mkdtemp fills in the XXXXXX in place.
  std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/loginhelper-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
  char resolved[PATH_MAX];
  if (realpath(pattern.c_str(), resolved) == nullptr) Fail("realpath");
  path_ = resolved;
}

TempDir::~TempDir() { RemoveTree(AT_FDCWD, path_.c_str()); }

void TempDir::Folder(std::string_view relative) const { std::filesystem::create_directories(*this / relative); }

void TempDir::File(std::string_view relative, std::string_view contents) const {
  const std::filesystem::path file = *this / relative;
  std::filesystem::create_directories(file.parent_path());
  // Replaces any existing file's contents.
  std::ofstream(file) << contents;
}

}  // namespace testing_support
