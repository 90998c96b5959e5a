// The helper's application class: a windowless application object whose
// Opening event makes sure the parent application runs, without ever
// starting a second copy.
#pragma once

#include <cstdint>

#include "platform.h"

namespace app {

using platform::DesktopApplication;
using platform::FolderItem;
using platform::Ref;
using platform::String;

// The parent application's bundle identifier.
inline constexpr char kParentBundleIdentifier[] = "com.pemdarix.Varnello";

// The class's operations. Instances are DesktopApplication objects whose
// class record is App's; App adds no fields.
class App {
 public:
  // "App.__ctblinit": builds the class record once; later calls do nothing.
  static void ClassTableInit();
  // "App.__Lookup": the class record, built on first use.
  static const platform::ClassRecord* Lookup();
  // "App:_MacOSDistributedNotifications.iNotify.__Lookup": fills the record's
  // one interface entry.
  static void NotifyInterfaceLookup(platform::InterfaceEntry& entry);

  // The Opening handler: the whole work of the helper.
  static void Event_Opening(DesktopApplication* self);
  // The parent bundle seven folders above the executable, or nil.
  static Ref<FolderItem> ParentAppFromHelperExecutable(DesktopApplication* self);
  static bool IsEventImplemented(DesktopApplication* self, String* eventName);
  static void Constructor(DesktopApplication* self);

  // Builds a record into `cell` unless it holds one. ClassTableInit builds
  // into the class's own cell; this form lets a build be observed alone.
  static void BuildClassRecord(const platform::ClassRecord*& cell);
};

// The global accessor "App": the application object, cast to App. Within
// class App's members the name means the class; say app::App() there.
Ref<DesktopApplication> App();

// Start-up: creates the single App instance with its version data.
void NewAppInstance();

// The body of the executable's `main`: brings the run time up, runs Main,
// lets the run time finish, and returns the exit status it reports.
// `apple` is the platform's further string vector, nil where there is none.
int EntryPoint(int argc, char** argv, char** envp, char** apple);

// The road from process start to the event loop.
void Main();
void EarlyStartup();
void InitFileTypes();
void ApplicationAddMenuHandlers();
void LateStartup();

}  // namespace app
