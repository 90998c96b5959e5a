// Linux only, built by scripts/check-macos-backend.sh. Linked with the macOS
// backend's objects and GNUstep, so every class and function they use must
// resolve; runs the backend's POSIX half (file tests, executable path). The
// AppKit calls are linked, never run: GNUstep's workspace is not the Mac's,
// and opening an item could start a program on this machine.
#include "os/os.h"
#include "support/file_query_cases.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;
namespace os = platform::os;

namespace {

const char* g_argv0 = "";
int g_passed = 0;
int g_failed = 0;

void Expect(bool ok, const std::string& what) {
  if (ok) {
    ++g_passed;
  } else {
    ++g_failed;
    std::printf("FAILED: %s\n", what.c_str());
  }
}

// Printable form of a path that may hold a NUL.
std::string Shown(const std::string& path) {
  std::string shown;
  for (char c : path) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  return shown;
}

// The table the POSIX tests run too.
void CheckFileTests() {
  const fs::path root = fs::temp_directory_path() / ("macos-check-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  file_query_cases::LayOut(root);
  const bool asRoot = ::geteuid() == 0;
  for (const file_query_cases::Case& c : file_query_cases::kCases) {
    const std::string path = file_query_cases::PathOf(c, root);
    const std::string name(c.name);
    Expect(os::Exists(path) == file_query_cases::Expected(c.exists, asRoot), "Exists, " + name + ": " + Shown(path));
    Expect(os::IsFolder(path) == file_query_cases::Expected(c.folder, asRoot),
           "IsFolder, " + name + ": " + Shown(path));
  }
  file_query_cases::Open(root);
  fs::remove_all(root);
}

// dyld's path is the one the program was started by, so may be relative or
// run through symlinks; the backend has to resolve it. Started under a name
// that leads nowhere (`moved`), the answer is nullopt.
void CheckExecutablePath(bool moved) {
  const std::optional<std::string> path = os::ExecutablePath();
  std::optional<std::string> expected;
  if (!moved) expected = fs::canonical("/proc/self/exe").string();
  Expect(path == expected, std::string("ExecutablePath() started as ") +
                               std::to_string(std::strlen(g_argv0)) + "-byte name " +
                               std::string(g_argv0).substr(0, 60));
}

}  // namespace

// Stand-in for dyld's function, to its documented contract: 0 with the path
// when it fits in *bufsize bytes, else -1 with *bufsize set to the size needed.
extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize) {
  const std::size_t needed = std::strlen(g_argv0) + 1;
  if (*bufsize < needed) {
    *bufsize = static_cast<uint32_t>(needed);
    return -1;
  }
  std::memcpy(buf, g_argv0, needed);
  return 0;
}

// With --moved, argv[0] is expected to name no file.
int main(int argc, char** argv) {
  g_argv0 = argv[0];
  const bool moved = argc > 1 && std::strcmp(argv[1], "--moved") == 0;
  CheckFileTests();
  CheckExecutablePath(moved);
  std::printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}
