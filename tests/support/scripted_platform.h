// A test double for the platform seam: records every call in order, raises
// on demand, and answers from a script where one is set; everything else
// goes to the real platform.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform.h"
#include "runtime/string.h"

namespace testing_support {

using namespace platform;

class ScriptedPlatform : public Platform {
 public:
  ScriptedPlatform() : previous_(Install(this)) {}
  ~ScriptedPlatform() { Install(previous_); }
  ScriptedPlatform(const ScriptedPlatform&) = delete;
  ScriptedPlatform& operator=(const ScriptedPlatform&) = delete;

  // Operation names, in call order; a few carry their argument, as in
  // "Quit(0)". RaiseOn, CountOf and Only match the name alone.
  std::vector<std::string> calls;
  // Makes the `nth` call of an operation (from 1; 0: every call) raise an
  // exception of `cls` instead of doing anything.
  void RaiseOn(const std::string& operation, int nth = 0,
               const ClassRecord* cls = runtime::NilObjectExceptionClass());
  int CountOf(const std::string& operation) const;
  // Every exception raised on demand, in order.
  std::vector<Ref<RuntimeException>> raised;

  // Called as each operation is entered, after it is recorded.
  std::function<void(const std::string&)> onCall;
  // What the start-up handed over: every delegate made (kept alive here),
  // the exception helper and the late start-up hook.
  std::vector<Ref<Delegate>> delegates;
  Function exceptionHelper = nullptr;
  Function lateStartup = nullptr;
  // What the run time's initialisation was given, and the exception that the
  // unhandled-exception handling was given.
  struct EntryArguments {
    int argc = -1;
    char** argv = nullptr;
    char** envp = nullptr;
    char** apple = nullptr;
    bool operator==(const EntryArguments&) const = default;
  } entryArguments;
  Ref<RuntimeException> handedOver;

  std::function<Ref<Array>(String*)> runningApplications;
  std::function<bool(FolderItem*)> openFile;
  std::function<bool(FolderItem*)> exists;
  std::function<bool(FolderItem*)> isFolder;
  std::function<Ref<FolderItem>()> executableFile;

  // One override per operation of the seam: record, then answer from the
  // script if one is set, else do the real thing.
  const ClassRecord* DesktopApplicationLookup() override {
    Enter("DesktopApplicationLookup");
    return Platform::DesktopApplicationLookup();
  }
  ClassRecord* RuntimeNewClass(const ClassRecord* base, std::uint32_t methods, std::uint32_t interfaces,
                               std::uint32_t events, std::uint32_t fifthCount, std::uint32_t properties,
                               std::uint32_t attributes) override {
    Enter("RuntimeNewClass");
    return Platform::RuntimeNewClass(base, methods, interfaces, events, fifthCount, properties, attributes);
  }
  Function* RuntimeNewVtable(std::uint32_t slots) override {
    Enter("RuntimeNewVtable");
    return Platform::RuntimeNewVtable(slots);
  }
  AttributeEntry* RuntimeAllocateAttributeTable(std::span<MethodEntry> entries, MethodEntry* entry,
                                                std::uint32_t count) override {
    Enter("RuntimeAllocateAttributeTable");
    return Platform::RuntimeAllocateAttributeTable(entries, entry, count);
  }
  const ClassRecord* NotifyInterfaceLookup() override {
    Enter("NotifyInterfaceLookup");
    return Platform::NotifyInterfaceLookup();
  }
  Ref<Object> GetAppObject() override {
    Enter("GetAppObject");
    return Platform::GetAppObject();
  }
  Ref<Object> RuntimeCheckCast(Object* object, const ClassRecord* cls) override {
    Enter("RuntimeCheckCast");
    return Platform::RuntimeCheckCast(object, cls);
  }
  bool RuntimeIsEventHandled(Object* object, String* className, String* eventName, bool user) override {
    Enter("RuntimeIsEventHandled(" + std::string(runtime::View(className)) + "," +
          std::string(runtime::View(eventName)) + "," + (user ? "true" : "false") + ")");
    return Platform::RuntimeIsEventHandled(object, className, eventName, user);
  }
  Ref<Object> RuntimeNewObject(const ClassRecord* cls) override {
    Enter("RuntimeNewObject");
    return Platform::RuntimeNewObject(cls);
  }
  Ref<FolderItem> ExecutableFile(DesktopApplication* app) override {
    Enter("ExecutableFile");
    return executableFile ? executableFile() : Platform::ExecutableFile(app);
  }
  Ref<FolderItem> Parent(FolderItem* item) override {
    Enter("Parent");
    return Platform::Parent(item);
  }
  bool Exists(FolderItem* item) override {
    Enter("Exists");
    return exists ? exists(item) : Platform::Exists(item);
  }
  bool IsFolder(FolderItem* item) override {
    Enter("IsFolder");
    return isFolder ? isFolder(item) : Platform::IsFolder(item);
  }
  Ref<String> Name(FolderItem* item) override {
    Enter("Name");
    return Platform::Name(item);
  }
  Ref<String> Right(String* text, std::int64_t count) override {
    Enter("Right");
    return Platform::Right(text, count);
  }
  std::int32_t RuntimeStringCompare(String* a, String* b) override {
    Enter("RuntimeStringCompare");
    return Platform::RuntimeStringCompare(a, b);
  }
  std::int64_t LastIndex(Array* array) override {
    Enter("LastIndex");
    return Platform::LastIndex(array);
  }
  void Quit(std::int32_t status) override {
    Enter("Quit(" + std::to_string(status) + ")");
    Platform::Quit(status);
  }
  Ref<Array> RunningApplicationsWithBundleIdentifier(String* bundleID) override {
    Enter("RunningApplicationsWithBundleIdentifier");
    return runningApplications ? runningApplications(bundleID)
                               : Platform::RunningApplicationsWithBundleIdentifier(bundleID);
  }
  bool OpenFile(FolderItem* file) override {
    Enter("OpenFile");
    return openFile ? openFile(file) : Platform::OpenFile(file);
  }
  void RuntimeInit(int argc, char** argv, char** envp, char** apple) override {
    entryArguments = {argc, argv, envp, apple};
    Enter("RuntimeInit");
    Platform::RuntimeInit(argc, argv, envp, apple);
  }
  void RuntimePerformInitializers() override {
    Enter("RuntimePerformInitializers");
    Platform::RuntimePerformInitializers();
  }
  Ref<Delegate> RuntimeCreateDelegate(Function invoke, Function target, Object* object, const char* signature,
                                      int flags) override {
    Enter("RuntimeCreateDelegate");
    delegates.push_back(Platform::RuntimeCreateDelegate(invoke, target, object, signature, flags));
    return delegates.back();
  }
  void RuntimeSetExceptionHelper(Function helper) override {
    Enter("RuntimeSetExceptionHelper");
    exceptionHelper = helper;
    Platform::RuntimeSetExceptionHelper(helper);
  }
  void SetSupportsHiDPI(bool supported) override {
    Enter(std::string("SetSupportsHiDPI(") + (supported ? "true" : "false") + ")");
    Platform::SetSupportsHiDPI(supported);
  }
  void EnableDarkModeSupport() override {
    Enter("EnableDarkModeSupport");
    Platform::EnableDarkModeSupport();
  }
  void RuntimeInitExternalClasses() override {
    Enter("RuntimeInitExternalClasses");
    Platform::RuntimeInitExternalClasses();
  }
  void InitPluginEntrypoints() override {
    Enter("InitPluginEntrypoints");
    Platform::InitPluginEntrypoints();
  }
  void RunFrameworkInitialization(Function lateStartup) override {
    Enter("RunFrameworkInitialization");
    this->lateStartup = lateStartup;
    Platform::RunFrameworkInitialization(lateStartup);
  }
  void RuntimeRun() override {
    Enter("RuntimeRun");
    Platform::RuntimeRun();
  }
  Ref<RuntimeException> TakePendingException() override {
    Enter("TakePendingException");
    return Platform::TakePendingException();
  }
  void UnhandledException(RuntimeException* exception) override {
    handedOver = Ref<RuntimeException>(exception);
    Enter("UnhandledException");
    Platform::UnhandledException(exception);
  }
  void RuntimePerformFinalizers() override {
    Enter("RuntimePerformFinalizers");
    Platform::RuntimePerformFinalizers();
  }
  std::int32_t RuntimeExit() override {
    Enter("RuntimeExit");
    return Platform::RuntimeExit();
  }

 private:
  void Enter(std::string call);

  Platform* previous_;
  std::map<std::string, std::pair<int, const ClassRecord*>> raises_;
};

// The calls of `calls` that are among `operations`, in order.
std::vector<std::string> Only(const std::vector<std::string>& calls, const std::vector<std::string>& operations);

}  // namespace testing_support
