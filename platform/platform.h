// The one seam between the helper and everything it calls: every operation
// of the framework, its run time, the wrapper kit and the OS that the helper
// uses is reached through Current(). A test installs its own Platform (often
// a NativePlatform that records calls and raises on demand).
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

// Abstract and stateless: every operation is pure virtual, so a test double must override all of
// them. The protected destructor stops users of Current() from deleting the instance.
class Platform {
 public:
  // Class records, objects and the event query.
  virtual const ClassRecord* DesktopApplicationLookup() = 0;
  // Same seven parameters, in the same order, as runtime::NewClass. That function sizes each of
  // the record's tables to its count, ignores the fifth, and gives an empty table for a count of
  // zero.
  virtual ClassRecord* RuntimeNewClass(const ClassRecord* base, std::uint32_t methods, std::uint32_t interfaces,
                                       std::uint32_t events, std::uint32_t fifthCount, std::uint32_t properties,
                                       std::uint32_t attributes) = 0;
  // runtime::NewVtable has this shape and value-initialises every slot to a null code pointer.
  virtual Function* RuntimeNewVtable(std::uint32_t slots) = 0;
  // runtime::AllocateAttributeTable has this shape. It ignores `entries`, stores `count` and the
  // new table in `entry`, and returns nullptr for a count of zero. Callers fill the returned
  // entries.
  virtual AttributeEntry* RuntimeAllocateAttributeTable(std::span<MethodEntry> entries, MethodEntry* entry,
                                                        std::uint32_t count) = 0;
  virtual const ClassRecord* NotifyInterfaceLookup() = 0;
  virtual Ref<Object> GetAppObject() = 0;
  // runtime::CheckCast has this shape. It returns nil for nil, and raises TypeMismatchException
  // when the object is neither of `cls` nor of a class derived from it.
  virtual Ref<Object> RuntimeCheckCast(Object* object, const ClassRecord* cls) = 0;
  virtual bool RuntimeIsEventHandled(Object* object, String* className, String* eventName, bool user) = 0;
  // runtime::NewObject has this shape. It raises for a nil class, for an interface, and for a
  // class with no newStorage anywhere up its bases. Otherwise it runs the initializers from the
  // root class down.
  virtual Ref<Object> RuntimeNewObject(const ClassRecord* cls) = 0;

  // The application object, file items, strings, arrays, quitting.
  virtual Ref<FolderItem> ExecutableFile(DesktopApplication* app) = 0;
  virtual Ref<FolderItem> Parent(FolderItem* item) = 0;
  virtual bool Exists(FolderItem* item) = 0;
  virtual bool IsFolder(FolderItem* item) = 0;
  virtual Ref<String> Name(FolderItem* item) = 0;
  virtual Ref<String> Right(String* text, std::int64_t count) = 0;
  virtual std::int32_t RuntimeStringCompare(String* a, String* b) = 0;
  virtual std::int64_t LastIndex(Array* array) = 0;
  virtual void Quit(std::int32_t status) = 0;

  // The wrapper kit.
  virtual Ref<Array> RunningApplicationsWithBundleIdentifier(String* bundleID) = 0;
  virtual bool OpenFile(FolderItem* file) = 0;

  // Entry, start-up and exit.
  virtual void RuntimeInit(int argc, char** argv, char** envp, char** apple) = 0;
  virtual void RuntimePerformInitializers() = 0;
  // runtime::CreateDelegate has this shape, ignores `flags` and keeps a counted reference to
  // `object`. DelegateCodeOf<Target>::Get() yields a matching invoke and target pair.
  virtual Ref<Delegate> RuntimeCreateDelegate(Function invoke, Function target, Object* object,
                                              const char* signature, int flags) = 0;
  virtual void RuntimeSetExceptionHelper(Function helper) = 0;
  virtual void SetSupportsHiDPI(bool supported) = 0;
  virtual void EnableDarkModeSupport() = 0;
  virtual void RuntimeInitExternalClasses() = 0;
  virtual void InitPluginEntrypoints() = 0;
  virtual void RunFrameworkInitialization(Function lateStartup) = 0;
  virtual void RuntimeRun() = 0;
  // runtime::TakePendingException has this shape. It empties the one pending slot and hands its
  // reference to the caller, so a second call returns nil until another exception is set.
  virtual Ref<RuntimeException> TakePendingException() = 0;
  virtual void UnhandledException(RuntimeException* exception) = 0;
  virtual void RuntimePerformFinalizers() = 0;
  virtual std::int32_t RuntimeExit() = 0;

 protected:
  // Not virtual, so that the native instance needs no code at start-up.
  ~Platform() = default;
};

// The real framework, run time, kit and OS.
class NativePlatform : public Platform {
 public:
  // Each override stands for the real operation of the same name. This class declares no data
  // members of its own.
  const ClassRecord* DesktopApplicationLookup() override;
  ClassRecord* RuntimeNewClass(const ClassRecord* base, std::uint32_t methods, std::uint32_t interfaces,
                               std::uint32_t events, std::uint32_t fifthCount, std::uint32_t properties,
                               std::uint32_t attributes) override;
  Function* RuntimeNewVtable(std::uint32_t slots) override;
  AttributeEntry* RuntimeAllocateAttributeTable(std::span<MethodEntry> entries, MethodEntry* entry,
                                                std::uint32_t count) override;
  const ClassRecord* NotifyInterfaceLookup() override;
  Ref<Object> GetAppObject() override;
  Ref<Object> RuntimeCheckCast(Object* object, const ClassRecord* cls) override;
  bool RuntimeIsEventHandled(Object* object, String* className, String* eventName, bool user) override;
  Ref<Object> RuntimeNewObject(const ClassRecord* cls) override;

  Ref<FolderItem> ExecutableFile(DesktopApplication* app) override;
  Ref<FolderItem> Parent(FolderItem* item) override;
  bool Exists(FolderItem* item) override;
  bool IsFolder(FolderItem* item) override;
  Ref<String> Name(FolderItem* item) override;
  Ref<String> Right(String* text, std::int64_t count) override;
  std::int32_t RuntimeStringCompare(String* a, String* b) override;
  std::int64_t LastIndex(Array* array) override;
  void Quit(std::int32_t status) override;

  Ref<Array> RunningApplicationsWithBundleIdentifier(String* bundleID) override;
  bool OpenFile(FolderItem* file) override;

  void RuntimeInit(int argc, char** argv, char** envp, char** apple) override;
  void RuntimePerformInitializers() override;
  Ref<Delegate> RuntimeCreateDelegate(Function invoke, Function target, Object* object, const char* signature,
                                      int flags) override;
  void RuntimeSetExceptionHelper(Function helper) override;
  void SetSupportsHiDPI(bool supported) override;
  void EnableDarkModeSupport() override;
  void RuntimeInitExternalClasses() override;
  void InitPluginEntrypoints() override;
  void RunFrameworkInitialization(Function lateStartup) override;
  void RuntimeRun() override;
  Ref<RuntimeException> TakePendingException() override;
  void UnhandledException(RuntimeException* exception) override;
  void RuntimePerformFinalizers() override;
  std::int32_t RuntimeExit() override;

 protected:
  // Protected and non-virtual, as in Platform, so no code can delete a platform through either
  // type. An installed replacement stays owned by whoever made it.
  ~NativePlatform() = default;
};

// Returns a reference, so callers never see null. With nothing installed, or after
// Install(nullptr), it is the native platform.
Platform& Current() noexcept;
// Makes `replacement` current (nullptr: the native one); returns the one before.
Platform* Install(Platform* replacement) noexcept;

}  // namespace platform
