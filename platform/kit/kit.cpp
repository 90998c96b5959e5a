/*
 * Wraps two OS backend calls as runtime classes: listing the processes of running applications for
 * a bundle identifier, and opening a file. Calls go through a table of function pointers.
 * InitPluginEntrypoints fills the table, and ResolvePluginClasses marks the kit bound only when
 * both pointers are set. Until then, each operation raises UnsupportedOperationException. Backend
 * system errors become IOException.
 */
#include "kit/kit.h"

#include <string>
#include <vector>

#include "framework/system_error.h"
#include "os/os.h"
#include "runtime/exception.h"

namespace kit {
namespace {
using runtime::ClassRecord;

constinit ClassRecord runningApplicationClass{.name = "NSRunningApplicationWrap", .kind = runtime::class_kind::kClass};
constinit ClassRecord workspaceClass{.name = "NSWorkspaceWrap", .kind = runtime::class_kind::kClass};

struct Entrypoints {
  std::vector<int> (*runningApplications)(std::string_view bundleIdentifier) = nullptr;
  bool (*openItem)(const std::string& path) = nullptr;
};
constinit Entrypoints entrypoints;
constinit bool classesResolved = false;

void RequireBinding() {
  if (!classesResolved)
    runtime::Raise(runtime::UnsupportedOperationExceptionClass(), "the wrapper kit is not bound yet");
}
}  // namespace

const ClassRecord* NSRunningApplicationWrap::Lookup() { return &runningApplicationClass; }
const ClassRecord* NSWorkspaceWrap::Lookup() { return &workspaceClass; }

NSRunningApplicationWrap::NSRunningApplicationWrap(int processIdentifier)
    : Object(&runningApplicationClass), processIdentifier_(processIdentifier) {}

// Each process id becomes a NSRunningApplicationWrap in the Array. When no application matches,
// the Array is empty and its LastIndex is -1.
Ref<Array> NSRunningApplicationWrap::runningApplicationsWithBundleIdentifier(String* bundleID) {
  RequireBinding();
  std::vector<int> processes =
      framework::WithSystemErrorsRaised([&] { return entrypoints.runningApplications(runtime::View(bundleID)); });
  std::vector<Ref<runtime::Object>> elements;
  elements.reserve(processes.size());
  for (int pid : processes) elements.push_back(runtime::New<NSRunningApplicationWrap>(pid));
  return Array::Make(std::move(elements));
}

bool NSWorkspaceWrap::openFile(FolderItem* file) {
  RequireBinding();
  if (!file) runtime::Raise(runtime::NilObjectExceptionClass(), "openFile: file is nil");
  return framework::WithSystemErrorsRaised([&] { return entrypoints.openItem(file->Path()); });
}

void InitPluginEntrypoints() {
  entrypoints.runningApplications = &platform::os::RunningApplications;
  entrypoints.openItem = &platform::os::OpenItem;
}

// Only sets the flag after InitPluginEntrypoints has run; calling it before leaves the kit
// unbound.
void ResolvePluginClasses() { classesResolved = entrypoints.runningApplications && entrypoints.openItem; }

}  // namespace kit
