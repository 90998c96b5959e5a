// A test double for the platform seam: records every call in order, raises
// on demand, and answers from a script where one is set; everything else
// goes to the real platform.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform.h"

namespace testing_support {

using namespace platform;

class ScriptedPlatform : public NativePlatform {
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

  // Called as each operation is entered, after it is recorded.
  std::function<void(const std::string&)> onCall;
  // What the start-up handed over: every delegate made (kept alive here),
  // the exception helper and the late start-up hook.
  std::vector<Ref<Delegate>> delegates;
  Function exceptionHelper = nullptr;
  Function lateStartup = nullptr;

  std::function<Ref<Array>(String*)> runningApplications;
  std::function<bool(FolderItem*)> openFile;
  std::function<bool(FolderItem*)> exists;
  std::function<bool(FolderItem*)> isFolder;
  std::function<Ref<FolderItem>()> executableFile;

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

 private:
  void Enter(std::string call);

  Platform* previous_;
  std::map<std::string, std::pair<int, const ClassRecord*>> raises_;
};

// The calls of `calls` that are among `operations`, in order.
std::vector<std::string> Only(const std::vector<std::string>& calls, const std::vector<std::string>& operations);

}  // namespace testing_support
