// Fixtures for the tests on real Linux files and processes (the backend's
// and the end-to-end ones): temporary trees, bundles and child processes
// that never outlive a test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace backend_test {

using TempDir = testing_support::TempDir;

// These throw std::system_error when the system refuses, failing the test.
void MakeFolder(const std::string& path, mode_t mode = 0755);
void WriteFile(const std::string& path, std::string_view content, mode_t mode = 0644);
void CopyFile(const std::string& from, const std::string& to, mode_t mode = 0755);
void MakeSymlink(const std::string& target, const std::string& link);
std::string ReadFile(const std::string& path);

// An identifier no other test process uses, so tests may run in parallel.
std::string UniqueIdentifier();

// An XML Info.plist: CFBundleIdentifier, CFBundleExecutable when given, and
// `extra` (raw XML) inside the dictionary.
std::string XmlInfoPlist(std::string_view identifier, std::optional<std::string_view> executable = {},
                         std::string_view extra = {});

// Makes <parent>/<name>.app with an XML Info.plist and a copy of `program` as
// Contents/MacOS/<name>; returns the bundle's path.
std::string MakeBundle(const std::string& parent, std::string_view name, std::string_view identifier,
                       const std::string& program);

// Writes binary property lists, including malformed ones.
class BinaryPlistWriter {
 public:
  std::size_t String(std::string_view value);
  std::size_t Integer(std::uint8_t value);
  std::size_t Array(std::vector<std::size_t> items);
  std::size_t Dict(std::vector<std::pair<std::size_t, std::size_t>> entries);
  std::size_t count() const { return objects_.size(); }
  // References and offsets of 4 bytes.
  std::string Write(std::size_t root) const;

 private:
  struct Object {
    std::uint8_t type;
    std::uint64_t count;
    std::string payload;
    std::vector<std::size_t> references;
  };
  std::vector<Object> objects_;
};

// A process started from `program` with only its path as argument; killed
// and reaped when this goes out of scope.
class Child {
 public:
  explicit Child(const std::string& program, const std::vector<std::string>& environment = {},
                 std::optional<uid_t> user = std::nullopt);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// User ids no account holds, for work a test run as root hands to someone
// else: the helper never runs as root, and root passes permission checks a
// user fails.
inline constexpr uid_t kSpareUser = 61000;
inline constexpr uid_t kOtherSpareUser = 61001;

// Runs `work` in a forked child as `user` (group too, no supplementary
// groups; we must be root) and gives the status it exits with: work()'s
// result, 125 when it threw, 126 when the user could not be taken.
int RunAs(uid_t user, const std::function<int()>& work);

// Runs `work` as a user without privileges: ourselves unless we are root,
// kSpareUser then. What a normal user meets is what the helper meets.
int RunAsNormalUser(const std::function<int()>& work);

// The "key=value" lines of a report that a probe program wrote.
std::map<std::string, std::string> ParseReport(const std::string& text);

// Polls `condition` until it holds or `timeout` passes.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The executable /proc shows for `pid`, or "" when it cannot be read.
std::string ExecutableOf(pid_t pid);

// Processes whose executable lies under `folder`, in increasing pid order.
std::vector<pid_t> ProcessesUnder(const std::string& folder);

// Kills every process whose executable lies under `folder` and reaps those
// that are our children.
void KillProcessesUnder(const std::string& folder);

// Whom a test's work runs as: kSpareUser when the test runs as root, else
// the test's own user.
uid_t WorkingUser();

// Runs `work` in a forked child as WorkingUser(), without supplementary
// groups, with umask `mask`; whether it returned true (an exception is
// false). The child makes no GoogleTest assertions.
bool RunAsWorkingUser(const std::function<bool()>& work, mode_t mask = 022);

}  // namespace backend_test
