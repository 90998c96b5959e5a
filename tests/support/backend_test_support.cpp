/*
 * Implements the helpers for tests on real Linux files and processes. They build file trees,
 * bundles and binary property lists, start and find processes through /proc and kill them, and run
 * work in forked children under other user ids. Each refusal by the system becomes a
 * std::system_error carrying errno, which fails the calling test. BinaryPlistWriter numbers its
 * objects by their position in objects_, and Write then lays them out after the header, followed
 * by the offset table and the trailer. Child and KillProcessesUnder both end processes with
 * SIGKILL and then reap them.
 */
#include "support/backend_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <system_error>
#include <thread>

namespace backend_test {

namespace {

// Takes errno as it stands at the moment of the call.
[[noreturn]] void Fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// By descriptor, so that trees deeper than PATH_MAX go too.
void AppendBigEndian(std::string& out, std::uint64_t value, int size) {
  // Writes the low `size` bytes of `value`, most significant first. For example, 0x0102 with size
  // 4 gives 00 00 01 02, and any bits above `size` bytes are dropped.
  for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

void MakeFolder(const std::string& path, mode_t mode) {
  // mkdir's mode is reduced by the umask, so chmod afterwards sets exactly `mode`.
  if (mkdir(path.c_str(), mode) != 0 || chmod(path.c_str(), mode) != 0) Fail("mkdir " + path);
}

void WriteFile(const std::string& path, std::string_view content, mode_t mode) {
  // The file is created 0600 and given `mode` only after writing, so a read-only mode such as 0444
  // still lets the content go through this descriptor.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("open " + path);
  std::size_t written = 0;
  // write may take fewer bytes than asked, so the loop continues from where the last call stopped.
  while (written < content.size()) {
    const ssize_t got = write(fd, content.data() + written, content.size() - written);
    if (got < 0) {
      close(fd);
      Fail("write " + path);
    }
    written += static_cast<std::size_t>(got);
  }
  if (fchmod(fd, mode) != 0 || close(fd) != 0) Fail("close " + path);
}

std::string ReadFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open " + path);
  std::string content;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<std::size_t>(got));
  close(fd);
  // `got` holds the last read's result: 0 at end of file, negative on error. The descriptor is
  // closed before that check.
  if (got < 0) Fail("read " + path);
  return content;
}

void CopyFile(const std::string& from, const std::string& to, mode_t mode) {
  WriteFile(to, ReadFile(from), mode);
}

void MakeSymlink(const std::string& target, const std::string& link) {
  if (symlink(target.c_str(), link.c_str()) != 0) Fail("symlink " + link);
}

std::string UniqueIdentifier() {
  // The atomic counter keeps threads apart, and the pid keeps concurrent test processes apart.
  static std::atomic<int> counter{0};
  return "com.pemdarix.Varnello.test" + std::to_string(getpid()) + "." + std::to_string(++counter);
}

std::string XmlInfoPlist(std::string_view identifier, std::optional<std::string_view> executable,
                         std::string_view extra) {
  // The identifier, the executable and `extra` are inserted verbatim, without XML escaping.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n"
      "\t<key>CFBundleIdentifier</key>\n\t<string>";
  xml.append(identifier);
  xml += "</string>\n";
  if (executable) {
    xml += "\t<key>CFBundleExecutable</key>\n\t<string>";
    xml.append(*executable);
    xml += "</string>\n";
  }
  xml.append(extra);
  xml += "</dict>\n</plist>\n";
  return xml;
}

std::string MakeBundle(const std::string& parent, std::string_view name, std::string_view identifier,
                       const std::string& program) {
  const std::string bundle = parent + "/" + std::string(name) + ".app";
  MakeFolder(bundle);
  MakeFolder(bundle + "/Contents");
  MakeFolder(bundle + "/Contents/MacOS");
  // The bundle's name also serves as CFBundleExecutable, matching the copy made below.
  WriteFile(bundle + "/Contents/Info.plist", XmlInfoPlist(identifier, name));
  CopyFile(program, bundle + "/Contents/MacOS/" + std::string(name));
  return bundle;
}

std::size_t BinaryPlistWriter::String(std::string_view value) {
  // Each builder returns the new object's index, which later Array, Dict and Write calls use as a
  // reference.
  objects_.push_back({0x5, value.size(), std::string(value), {}});
  return objects_.size() - 1;
}

std::size_t BinaryPlistWriter::Integer(std::uint8_t value) {
  objects_.push_back({0x1, 0, std::string(1, static_cast<char>(value)), {}});
  return objects_.size() - 1;
}

// The indices are not checked, so a test can write references to objects that do not exist.
std::size_t BinaryPlistWriter::Array(std::vector<std::size_t> items) {
  objects_.push_back({0xA, items.size(), {}, std::move(items)});
  return objects_.size() - 1;
}

std::size_t BinaryPlistWriter::Dict(std::vector<std::pair<std::size_t, std::size_t>> entries) {
  // All keys come first, then all values, and the count is the number of pairs. Two entries give 4
  // references with a count of 2.
  std::vector<std::size_t> references;
  for (const auto& entry : entries) references.push_back(entry.first);
  for (const auto& entry : entries) references.push_back(entry.second);
  objects_.push_back({0xD, entries.size(), {}, std::move(references)});
  return objects_.size() - 1;
}

std::string BinaryPlistWriter::Write(std::size_t root) const {
  std::string out = "bplist00";
  std::vector<std::size_t> offsets;
  for (const Object& object : objects_) {
    offsets.push_back(out.size());
    // The marker holds the type in its high nibble and the count, capped at 15, in its low one.
    // Counts of 15 or more follow as a separate 4-byte integer: a 20-byte string gives 0x5F, 0x12,
    // 00 00 00 14.
    out += static_cast<char>(object.type << 4 | (object.count < 15 ? object.count : 15));
    if (object.count >= 15) {
      out += '\x12';
      AppendBigEndian(out, object.count, 4);
    }
    out += object.payload;
    for (const std::size_t reference : object.references) AppendBigEndian(out, reference, 4);
  }
  // The offset table's own position is taken before the table is written, because the trailer
  // records it.
  const std::size_t table = out.size();
  for (const std::size_t offset : offsets) AppendBigEndian(out, offset, 4);
  // A 32-byte trailer: 6 zero bytes, then offset and reference sizes of 4, then the object count,
  // the root index and the table offset as 8 bytes each.
  out.append(6, '\0');
  out += '\x04';
  out += '\x04';
  AppendBigEndian(out, objects_.size(), 8);
  AppendBigEndian(out, root, 8);
  AppendBigEndian(out, table, 8);
  return out;
}

Child::Child(const std::string& program, const std::vector<std::string>& environment,
             std::optional<uid_t> user) {
  // argv and envp are built before fork, so the child does nothing but change user, exec and exit.
  // `variables` keeps the added strings alive, and they follow the inherited environment.
  std::string argument = program;
  char* argv[] = {argument.data(), nullptr};
  std::vector<std::string> variables = environment;
  std::vector<char*> envp;
  for (char** variable = environ; *variable != nullptr; ++variable) envp.push_back(*variable);
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) Fail("fork");
  if (pid_ == 0) {
    // Exit status 126 means the user could not be taken, 127 means execve failed.
    if (user && (setgroups(0, nullptr) != 0 || setgid(*user) != 0 || setuid(*user) != 0)) _exit(126);
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  // The constructor returns only once /proc shows `program` as the child's executable, that is,
  // after the exec. The comparison is an exact string match.
  if (!WaitFor([&] { return ExecutableOf(pid_) == program; })) {
    errno = ECHILD;
    Fail("exec " + program);
  }
}

Child::~Child() {
  kill(pid_, SIGKILL);
  // Retries only when the wait is interrupted by a signal.
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so it runs at least once even with a zero
  // timeout; it is then polled every 2 ms.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string ExecutableOf(pid_t pid) {
  char target[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink does not add a NUL, so the returned length bounds the string. Unreadable or vanished
  // processes give "".
  const ssize_t length = readlink(link.c_str(), target, sizeof target);
  return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

std::vector<pid_t> ProcessesUnder(const std::string& folder) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) Fail("opendir /proc");
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = strtol(entry->d_name, &end, 10);
    // Skips entries of /proc whose names are not wholly a positive number.
    if (*end != '\0' || pid <= 0) continue;
    // Adding the slash keeps a sibling folder with the same prefix from matching, such as /tmp/ab
    // for /tmp/a.
    if (ExecutableOf(static_cast<pid_t>(pid)).starts_with(folder + "/"))
      found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  std::sort(found.begin(), found.end());
  return found;
}

void KillProcessesUnder(const std::string& folder) {
  for (const pid_t pid : ProcessesUnder(folder)) {
    kill(pid, SIGKILL);
    // waitpid fails for processes that are not our children, so we poll instead until signal 0 no
    // longer reaches the pid.
    if (waitpid(pid, nullptr, 0) < 0) {
      WaitFor([&] { return kill(pid, 0) != 0; });
    }
  }
  // Reaps, without blocking, any of our children that had already exited.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {  // children that exited by themselves
  }
}

std::map<std::string, std::string> ParseReport(const std::string& text) {
  std::map<std::string, std::string> report;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    // Lines without '=' are skipped. The split is at the first '=', so values may contain '=', and
    // a repeated key keeps its last value.
    if (equals != std::string::npos) report[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return report;
}

namespace {

// The child drops its supplementary groups and sets its real, effective and saved ids, so it
// cannot take root back. _exit ends it without running the parent's destructors or exit handlers.
int RunInChild(std::optional<uid_t> user, const std::function<int()>& work) {
  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    if (user && (setgroups(0, nullptr) != 0 || setresgid(*user, *user, *user) != 0 ||
                 setresuid(*user, *user, *user) != 0)) {
      _exit(126);
    }
    int result = 125;
    try {
      result = work();
    } catch (...) {
    }
    _exit(result);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) Fail("waitpid");
  }
  // A child killed by a signal gives 128 plus the signal number; SIGKILL gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int RunAs(uid_t user, const std::function<int()>& work) { return RunInChild(user, work); }

int RunAsNormalUser(const std::function<int()>& work) {
  // When we are not root, the work still runs in a child, but as ourselves.
  return RunInChild(geteuid() == 0 ? std::optional<uid_t>(kSpareUser) : std::nullopt, work);
}

uid_t WorkingUser() { return geteuid() == 0 ? kSpareUser : geteuid(); }

bool RunAsWorkingUser(const std::function<bool()>& work, mode_t mask) {
  // The umask changes only in the child. An exception exits with 125, which, like 1, reads as
  // false.
  return RunAsNormalUser([&] {
           umask(mask);
           return work() ? 0 : 1;
         }) == 0;
}

}  // namespace backend_test
