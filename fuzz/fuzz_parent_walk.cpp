// The parent lookup over made-up executable paths: the real
// App::ParentAppFromHelperExecutable, with a platform whose executable,
// existence and folder answers come from the input and which touches no file.
// The result must be nil or exactly the path's seventh ancestor, named
// *.app in any letter case, and no framework object may outlive the call.
//
// Input: one byte of answers, then the path's bytes after its leading '/'.
#include <limits.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "check.h"
#include "framework/application.h"
#include "platform.h"

namespace {

using platform::DesktopApplication;
using platform::FolderItem;
using platform::Ref;

// The answer byte's bits.
constexpr std::uint8_t kExists = 0x01;
constexpr std::uint8_t kIsFolder = 0x02;
constexpr std::uint8_t kRaiseMask = 0x0C;  // 0x08: Exists raises, 0x0C: IsFolder raises
constexpr std::uint8_t kRaiseInExists = 0x08;
constexpr std::uint8_t kRaiseInIsFolder = 0x0C;
constexpr std::uint8_t kNoExecutableMask = 0x70;  // all three set: no executable known

class WalkPlatform final : public platform::Platform {
 public:
  std::string executable;
  std::uint8_t answers = 0;
  int parents = 0;
  std::vector<std::string> asked;  // "Exists <path>", "IsFolder <path>"

  Ref<FolderItem> ExecutableFile(DesktopApplication*) override {
    if ((answers & kNoExecutableMask) == kNoExecutableMask) return nullptr;
    return FolderItem::At(executable);
  }
  Ref<FolderItem> Parent(FolderItem* item) override {
    ++parents;
    return Platform::Parent(item);
  }
  bool Exists(FolderItem* item) override {
    asked.push_back("Exists " + item->Path());
    if ((answers & kRaiseMask) == kRaiseInExists) runtime::Raise(runtime::IOExceptionClass(), "stat failed");
    return answers & kExists;
  }
  bool IsFolder(FolderItem* item) override {
    asked.push_back("IsFolder " + item->Path());
    if ((answers & kRaiseMask) == kRaiseInIsFolder) runtime::Raise(runtime::IOExceptionClass(), "stat failed");
    return answers & kIsFolder;
  }
};

WalkPlatform walk;

void Finish() { platform::Current().RuntimePerformFinalizers(); }

// The seventh ancestor, said in components rather than in Parent steps: the
// path up to the end of its eighth-last component, "/" when it has exactly
// seven, none with fewer.
std::optional<std::string> SeventhAncestor(std::string_view path) {
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/' && (i + 1 == path.size() || path[i + 1] == '/')) ends.push_back(i + 1);
  }
  if (ends.size() < 7) return std::nullopt;
  if (ends.size() == 7) return "/";
  return std::string(path.substr(0, ends[ends.size() - 8]));
}

bool EndsWithAppIgnoringCase(std::string_view name) {
  if (name.size() < 4) return false;
  std::string last(name.substr(name.size() - 4));
  for (char& c : last) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return last == ".app";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::Install(&walk);
  platform::Platform& p = platform::Current();
  p.RuntimeInit(0, nullptr, nullptr, nullptr);
  p.InitPluginEntrypoints();
  app::NewAppInstance();
  std::atexit(Finish);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  walk.answers = data[0];
  // No path holds a NUL; one becomes a separator.
  walk.executable.assign("/");
  for (std::size_t i = 1; i < size && walk.executable.size() < PATH_MAX; ++i) {
    walk.executable += data[i] == '\0' ? '/' : static_cast<char>(data[i]);
  }
  walk.parents = 0;
  walk.asked.clear();

  const std::int64_t live = runtime::Object::LiveCount();
  std::optional<std::string> found;
  bool raised = false;
  try {
    Ref<FolderItem> item = app::App::ParentAppFromHelperExecutable(framework::GetAppObject());
    if (item) found = item->Path();
  } catch (const runtime::Raised& exception) {
    FUZZ_CHECK(exception.exception()->Class() == runtime::IOExceptionClass());
    raised = true;
  }
  FUZZ_CHECK(runtime::Object::LiveCount() == live);
  FUZZ_CHECK(walk.parents <= 7);

  const bool known = (walk.answers & kNoExecutableMask) != kNoExecutableMask;
  const auto ancestor = known ? SeventhAncestor(walk.executable) : std::nullopt;

  // Only the ancestor is asked about, and whether it is a folder only once
  // it exists.
  std::vector<std::string> expectedQuestions;
  if (ancestor) {
    expectedQuestions.push_back("Exists " + *ancestor);
    if ((walk.answers & kRaiseMask) != kRaiseInExists && (walk.answers & kExists)) {
      expectedQuestions.push_back("IsFolder " + *ancestor);
    }
  }
  FUZZ_CHECK(walk.asked == expectedQuestions);

  const int raising = walk.answers & kRaiseMask;
  const bool exists = walk.answers & kExists;
  FUZZ_CHECK(raised == (ancestor && (raising == kRaiseInExists || (raising == kRaiseInIsFolder && exists))));

  const std::string_view name = ancestor ? std::string_view(*ancestor).substr(ancestor->rfind('/') + 1) : "";
  const bool fits = ancestor && !raised && exists && (walk.answers & kIsFolder) && EndsWithAppIgnoringCase(name);
  FUZZ_CHECK(found.has_value() == fits);
  if (found) FUZZ_CHECK(*found == *ancestor);
  return 0;
}
