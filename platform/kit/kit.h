// The Cocoa wrapper kit: running applications by bundle identifier, and the
// workspace's open request. Its operations call through entries that binding
// the plug-ins fills; before that they raise rather than call nothing.
#pragma once

#include "framework/objects.h"
#include "runtime/method_table.h"

namespace kit {

using framework::Array;
using framework::FolderItem;
using runtime::Ref;
using runtime::String;

class NSRunningApplicationWrap final : public runtime::Object {
 public:
  static constexpr runtime::FixedString kClassName{"NSRunningApplicationWrap"};
  static const runtime::ClassRecord* Lookup();
  explicit NSRunningApplicationWrap(int processIdentifier);
  int processIdentifier() const noexcept { return processIdentifier_; }

  // Shared: the applications now running with `bundleID`; raises on failure.
  static Ref<Array> runningApplicationsWithBundleIdentifier(String* bundleID);

 private:
  int processIdentifier_;
};

class NSWorkspaceWrap final : public runtime::Object {
 public:
  static constexpr runtime::FixedString kClassName{"NSWorkspaceWrap"};
  static const runtime::ClassRecord* Lookup();

  // Shared: has the workspace open `file`; raises on failure.
  static bool openFile(FolderItem* file);
};

// Binding: fills the entries from the OS backend, then resolves the kit's
// classes.
void InitPluginEntrypoints();
void ResolvePluginClasses();

}  // namespace kit
