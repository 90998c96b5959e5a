// The name of the program a bundle launches: CFBundleExecutable, else the
// bundle's name without ".app". Whatever the name holds, what is opened must
// be the entry of the bundle's Contents/MacOS of exactly that name, never a
// file reached through '/' or "..", nor one named by a part of it. The names
// are checked alone, then through the real OpenApplicationBundle on a small
// bundle in a private temporary folder, whose Info.plist each input rewrites
// and whose folder each input may name through a symlink.
//
// Input: a byte whose lowest bit says whether the list declares
// CFBundleExecutable, the bundle folder's name, a NUL, then the declared name.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_bundle.h"
#include "check.h"

namespace {

using namespace platform::os::backend;

// The properties, said independently of the code under test.
bool IsSafeComponent(std::string_view name) {
  if (name.empty() || name.size() > NAME_MAX || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// ".app" at the end, in any letter case.
bool IsBundleName(std::string_view name) {
  if (name.size() < 4) return false;
  std::string extension(name.substr(name.size() - 4));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == ".app";
}

constexpr const char* kIdentifier = "com.example.fuzz";
// Files of B.app/Contents/MacOS that a bundle may launch.
constexpr std::string_view kPrograms[] = {"B", "x"};

// The fixture, made once per process:
//   B.app/Contents/{Info.plist, evil, MacOS/{B, x, plain, dir/, link, up}}
//   B.app/evil, evil
// where the evil files are executables outside MacOS, plain is not
// executable, link points to ../../../evil and up to "..".
struct Fixture {
  std::string root;
  int rootFd = -1;
  int contentsFd = -1;
  int macosFd = -1;
};
Fixture fixture;

void Must(bool done, const char* what) {
  if (!done) {
    std::perror(what);
    std::abort();
  }
}

void MakeFile(int folder, const char* name, mode_t mode) {
  const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  Must(fd >= 0, name);
  Must(fchmodat(folder, name, mode, 0) == 0, name);  // past the umask
  close(fd);
}

int OpenFolder(int folder, const char* name) {
  const int fd = openat(folder, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  Must(fd >= 0, name);
  return fd;
}

void RemoveFixture() {
  std::error_code ignored;
  std::filesystem::remove_all(fixture.root, ignored);
}

void MakeFixture() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_executable_name.XXXXXX";
  Must(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  fixture.root = pattern;
  std::atexit(RemoveFixture);

  fixture.rootFd = OpenFolder(AT_FDCWD, fixture.root.c_str());
  Must(mkdirat(fixture.rootFd, "B.app", 0755) == 0, "B.app");
  Must(mkdirat(fixture.rootFd, "B.app/Contents", 0755) == 0, "Contents");
  Must(mkdirat(fixture.rootFd, "B.app/Contents/MacOS", 0755) == 0, "MacOS");
  fixture.contentsFd = OpenFolder(fixture.rootFd, "B.app/Contents");
  fixture.macosFd = OpenFolder(fixture.rootFd, "B.app/Contents/MacOS");
  for (std::string_view program : kPrograms) MakeFile(fixture.macosFd, std::string(program).c_str(), 0755);
  MakeFile(fixture.macosFd, "plain", 0644);
  Must(mkdirat(fixture.macosFd, "dir", 0755) == 0, "dir");
  Must(symlinkat("../../../evil", fixture.macosFd, "link") == 0, "link");
  Must(symlinkat("..", fixture.macosFd, "up") == 0, "up");
  MakeFile(fixture.contentsFd, "evil", 0755);
  MakeFile(fixture.rootFd, "B.app/evil", 0755);
  MakeFile(fixture.rootFd, "evil", 0755);
}

// A binary list of one dictionary with CFBundleIdentifier and, when given,
// CFBundleExecutable, each an ASCII string taken byte for byte.
std::string BinaryInfoPlist(const std::optional<std::string>& executable) {
  std::string out = "bplist00";
  std::vector<std::uint32_t> offsets;
  const auto bigEndian = [&](std::uint64_t value, int size) {
    for (int i = size - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i));
  };
  const auto string = [&](std::string_view text) {
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    if (text.size() < 15) {
      out += static_cast<char>(0x50 | text.size());
    } else {
      out += '\x5F';
      out += '\x12';  // a 4-byte integer follows
      bigEndian(text.size(), 4);
    }
    out += text;
  };
  const std::uint64_t pairs = executable ? 2 : 1;
  offsets.push_back(static_cast<std::uint32_t>(out.size()));
  out += static_cast<char>(0xD0 | pairs);
  for (std::uint64_t i = 0; i < pairs; ++i) out += static_cast<char>(1 + 2 * i);  // keys
  for (std::uint64_t i = 0; i < pairs; ++i) out += static_cast<char>(2 + 2 * i);  // values
  string("CFBundleIdentifier");
  string(kIdentifier);
  if (executable) {
    string("CFBundleExecutable");
    string(*executable);
  }
  const std::uint64_t table = out.size();
  for (std::uint32_t offset : offsets) bigEndian(offset, 4);
  out.append(6, '\0');
  out += '\x04';  // offset size
  out += '\x01';  // reference size
  bigEndian(offsets.size(), 8);
  bigEndian(0, 8);  // the root object
  bigEndian(table, 8);
  return out;
}

void WriteInfoPlist(const std::string& bytes) {
  const int fd = openat(fixture.contentsFd, "Info.plist", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Must(fd >= 0, "Info.plist");
  Must(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write");
  close(fd);
}

bool HasParentStep(std::string_view path) {
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (path.substr(at, end - at) == "..") return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeFixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool declares = data[0] & 1;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t end = std::min(rest.find('\0'), rest.size());
  const std::string bundleName(rest.substr(0, end));
  const std::string declared(rest.substr(std::min(end + 1, rest.size())));

  FUZZ_CHECK(IsPlainFileName(declared) == IsSafeComponent(declared));
  FUZZ_CHECK(IsPlainFileName(bundleName) == IsSafeComponent(bundleName));
  FUZZ_CHECK(HasApplicationExtension(bundleName) == IsBundleName(bundleName));

  // Through the bundle: the path stays inside the fixture.
  if (HasParentStep(bundleName)) return 0;
  const std::optional<std::string> executable = declares ? std::optional(declared) : std::nullopt;
  const std::string list = BinaryInfoPlist(executable);
  WriteInfoPlist(list);
  const bool linked = IsSafeComponent(bundleName) && symlinkat("B.app", fixture.rootFd, bundleName.c_str()) == 0;
  std::string path = fixture.root + "/" + bundleName;
  const UniqueFd folder(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const auto bundle = folder ? OpenApplicationBundle(folder.get(), path, getuid()) : std::nullopt;
  if (linked) Must(unlinkat(fixture.rootFd, bundleName.c_str(), 0) == 0, "unlinkat");

  // The name the bundle should launch by.
  while (path.ends_with('/')) path.pop_back();
  const std::string_view lastName = std::string_view(path).substr(path.rfind('/') + 1);
  const bool named = IsBundleName(lastName);
  const std::string_view stem = named ? lastName.substr(0, lastName.size() - 4) : lastName;
  // Exactly the declared name, never a part of it.
  const std::string expected = executable.value_or(std::string(stem));

  if (!bundle) {
    // A bundle that names a program it holds must open.
    const bool holds = std::find(std::begin(kPrograms), std::end(kPrograms), expected) != std::end(kPrograms);
    FUZZ_CHECK(!(linked && named && holds));
    return 0;
  }
  FUZZ_CHECK(named);
  FUZZ_CHECK(bundle->identifier == kIdentifier);
  // The bundle's path as it is given to the program: empty names dropped.
  std::string given;
  for (const char c : path) {
    if (c != '/' || !given.ends_with('/')) given += c;
  }
  const std::string prefix = given + "/Contents/MacOS/";
  FUZZ_CHECK(bundle->executablePath.starts_with(prefix));
  const std::string name = bundle->executablePath.substr(prefix.size());
  FUZZ_CHECK(name == expected);
  FUZZ_CHECK(IsSafeComponent(name));

  // The very file opened is an executable entry of MacOS itself.
  struct stat opened {};
  struct stat entry {};
  Must(fstat(bundle->executable.get(), &opened) == 0, "fstat");
  FUZZ_CHECK(fstatat(fixture.macosFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0);
  FUZZ_CHECK(opened.st_dev == entry.st_dev && opened.st_ino == entry.st_ino);
  FUZZ_CHECK(S_ISREG(opened.st_mode) && (opened.st_mode & 0111) != 0);
  return 0;
}
