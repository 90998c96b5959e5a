// The launch decision: quit when the parent runs, otherwise open the parent
// bundle found above the helper's executable, then quit.
#include "app/app.h"

namespace app {
namespace {

constexpr std::int32_t kExitStatus = 0;
// Helper executable -> MacOS -> Contents -> LoginHelper.app -> LoginItems ->
// Library -> Contents -> the parent bundle.
constexpr int kParentDepth = 7;
constexpr char kBundleSuffix[] = ".app";
constexpr std::int64_t kBundleSuffixLength = sizeof kBundleSuffix - 1;

}  // namespace

void App::Event_Opening(DesktopApplication* self) {
  platform::Platform& p = platform::Current();

  // A failed check counts as "not running": better to ask the workspace,
  // which does not start a running application twice, than to do nothing.
  try {
    Ref<String> parentIdentifier = String::From(kParentBundleIdentifier);
    Ref<platform::Array> running = p.RunningApplicationsWithBundleIdentifier(parentIdentifier.get());
    if (running && p.LastIndex(running.get()) + 1 > 0) {
      p.Quit(kExitStatus);
      return;
    }
  } catch (...) {
  }

  Ref<FolderItem> parent = ParentAppFromHelperExecutable(self);
  if (parent && p.Exists(parent.get())) {
    // The outcome is not examined: there is nothing more the helper can do.
    try {
      p.OpenFile(parent.get());
    } catch (...) {
    }
  }
  p.Quit(kExitStatus);
}

Ref<FolderItem> App::ParentAppFromHelperExecutable(DesktopApplication*) {
  platform::Platform& p = platform::Current();
  Ref<DesktopApplication> application = app::App();
  if (!application) runtime::Raise(runtime::NilObjectExceptionClass(), "the application object is nil");

  Ref<FolderItem> item = p.ExecutableFile(application.get());
  if (!item) return nullptr;
  for (int step = 1; step <= kParentDepth; ++step) {
    item = p.Parent(item.get());
    if (!item) return nullptr;
  }

  if (!p.Exists(item.get())) return nullptr;
  if (!p.IsFolder(item.get())) return nullptr;
  Ref<String> name = p.Name(item.get());
  Ref<String> suffix = p.Right(name.get(), kBundleSuffixLength);
  Ref<String> bundleSuffix = String::From(kBundleSuffix);
  if (p.RuntimeStringCompare(suffix.get(), bundleSuffix.get()) != 0) return nullptr;
  return item;
}

}  // namespace app
