// A parent bundle with the real helper inside, laid out at test time, and
// the means to run that helper and see what it started.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unique_fd.h"

namespace e2e {

using platform::os::backend::UniqueFd;

inline constexpr char kParentIdentifier[] = "com.pemdarix.Varnello";
// From the parent bundle to the helper's executable.
inline constexpr char kHelperInBundle[] =
    "Contents/Library/LoginItems/LoginHelper.app/Contents/MacOS/LoginHelper";

// A file as the kernel knows it, whatever path it is reached by.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// nullopt when nothing is there.
std::optional<FileId> IdOf(const std::string& path, int folder = AT_FDCWD);
// The file a process runs, through /proc/<pid>/exe; nullopt once it is gone.
std::optional<FileId> ExecutableIdOf(pid_t pid);

// Copies the built LoginHelper.app, whole, into `folder`.
void InstallHelper(const std::string& folder);

// Puts a trap (a program the helper must never start) at `path`.
void PlaceTrap(const std::string& path);

// One scenario's files under `root`, a folder of the calling test: the parent
// bundle root/Varnello.app as the product ships it (the sample parent as its
// executable Contents/MacOS/Varnello, an XML Info.plist, the helper in
// Contents/Library/LoginItems); and root/marks, where traps that run leave a
// mark (the scenario's environment names it, and the helper passes its
// environment on). The scene gives the scenario a /tmp of its own where it
// can (see GivePrivateTmp), so the helper's launch lock, which lies there,
// is the scenario's too.
struct Scene {
  explicit Scene(const std::string& root);

  std::string root;
  bool privateTmp;  // whether /tmp is the scenario's own
  std::string bundle;      // root/Varnello.app
  std::string executable;  // the parent's own executable
  // How the helper is started: `helper` is resolved from `helperFolder`
  // when that is set, else it is an absolute path.
  std::string helper;
  UniqueFd helperFolder;

  int HelperFolder() const { return helperFolder ? helperFolder.get() : AT_FDCWD; }
  // Replaces the parent bundle's Info.plist.
  void WriteInfoPlist(std::string_view content) const;
  // What traps left in root/marks: each names the path it was started by.
  std::vector<std::string> TrapMarks() const;
};

// How one run of the helper ended.
struct HelperRun {
  std::optional<int> status;  // wait status; nullopt when it was killed for taking too long
  std::string output;         // everything it wrote on stdout and stderr
};

// "exit status 0", "signal Segmentation fault", ..., and the output.
std::string Describe(const HelperRun& run);
// Exit status 0 and nothing written: the helper's only good ending.
bool Clean(const HelperRun& run);

// Starts `count` helpers from `path` at `folder` (as execveat takes them) at
// once: each child waits at a barrier that opens when all exist. Each gets an
// output file as its standard streams and the scenario's environment and
// descriptors; each is killed when it runs longer than 30 s.
std::vector<HelperRun> RunHelpers(const std::string& path, int folder, int count, int flags = 0);
HelperRun RunHelper(const Scene& scene);

// How one helper of a run is started where it differs from the scenario.
struct HelperStart {
  std::optional<uid_t> user = {};                             // its real, effective and saved user and group
  std::optional<std::vector<std::string>> environment = {};  // "NAME=value" entries in place of the scenario's
  std::optional<rlim_t> stackLimit = {};                      // bytes, for its main thread's stack
};

// As above, one helper per entry of `starts`.
std::vector<HelperRun> RunHelpers(const std::string& path, int folder, const std::vector<HelperStart>& starts,
                                  int flags = 0);

// The place of the launch lock folder the helper of `user` makes.
std::string LockPlaceOf(uid_t user);

// The scenario's live children that run `executable`, in pid order; fails
// the test for every other one, `others` aside.
std::vector<pid_t> OnlyRunning(const std::optional<FileId>& executable, const std::vector<pid_t>& others = {});

}  // namespace e2e
