// The one seam between the helper and everything it calls: every operation
// of the framework, its run time, the wrapper kit and the OS that the helper
// uses is reached through Current(). Each operation's body in platform.cpp is
// the real call; a test installs a Platform that overrides some of them (the
// scripted double records every call and raises on demand).
#pragma once

#include <cstdint>
#include <span>

#include "framework/desktop_application.h"
#include "framework/objects.h"
#include "runtime/class_record.h"
#include "runtime/delegate.h"
#include "runtime/exception.h"

namespace platform {

using framework::Array;
using framework::DesktopApplication;
using framework::FolderItem;
using runtime::AttributeEntry;
using runtime::ClassRecord;
using runtime::Delegate;
using runtime::Function;
using runtime::InterfaceEntry;
using runtime::MethodEntry;
using runtime::Object;
using runtime::Ref;
using runtime::RuntimeException;
using runtime::String;

// Adding an operation: its declaration here, its native body in
// platform.cpp, and its override in tests/support/scripted_platform.h.
class Platform {
 public:
  // Class records, objects and the event query.
  virtual const ClassRecord* DesktopApplicationLookup();
  virtual ClassRecord* RuntimeNewClass(const ClassRecord* base, std::uint32_t methods, std::uint32_t interfaces,
                                       std::uint32_t events, std::uint32_t fifthCount, std::uint32_t properties,
                                       std::uint32_t attributes);
  virtual Function* RuntimeNewVtable(std::uint32_t slots);
  virtual AttributeEntry* RuntimeAllocateAttributeTable(std::span<MethodEntry> entries, MethodEntry* entry,
                                                        std::uint32_t count);
  virtual const ClassRecord* NotifyInterfaceLookup();
  virtual Ref<Object> GetAppObject();
  virtual Ref<Object> RuntimeCheckCast(Object* object, const ClassRecord* cls);
  virtual bool RuntimeIsEventHandled(Object* object, String* className, String* eventName, bool user);
  virtual Ref<Object> RuntimeNewObject(const ClassRecord* cls);

  // The application object, file items, strings, arrays, quitting.
  virtual Ref<FolderItem> ExecutableFile(DesktopApplication* app);
  virtual Ref<FolderItem> Parent(FolderItem* item);
  virtual bool Exists(FolderItem* item);
  virtual bool IsFolder(FolderItem* item);
  virtual Ref<String> Name(FolderItem* item);
  virtual Ref<String> Right(String* text, std::int64_t count);
  virtual std::int32_t RuntimeStringCompare(String* a, String* b);
  virtual std::int64_t LastIndex(Array* array);
  virtual void Quit(std::int32_t status);

  // The wrapper kit.
  virtual Ref<Array> RunningApplicationsWithBundleIdentifier(String* bundleID);
  virtual bool OpenFile(FolderItem* file);

  // Entry, start-up and exit.
  virtual void RuntimeInit(int argc, char** argv, char** envp, char** apple);
  virtual void RuntimePerformInitializers();
  virtual Ref<Delegate> RuntimeCreateDelegate(Function invoke, Function target, Object* object, const char* signature,
                                              int flags);
  virtual void RuntimeSetExceptionHelper(Function helper);
  virtual void SetSupportsHiDPI(bool supported);
  virtual void EnableDarkModeSupport();
  virtual void RuntimeInitExternalClasses();
  virtual void InitPluginEntrypoints();
  virtual void RunFrameworkInitialization(Function lateStartup);
  virtual void RuntimeRun();
  virtual Ref<RuntimeException> TakePendingException();
  virtual void UnhandledException(RuntimeException* exception);
  virtual void RuntimePerformFinalizers();
  virtual std::int32_t RuntimeExit();

 protected:
  // Not virtual, so that the native instance needs no code at start-up.
  ~Platform() = default;
};

Platform& Current() noexcept;
// Makes `replacement` current (nullptr: the native one); returns the one before.
Platform* Install(Platform* replacement) noexcept;

}  // namespace platform
