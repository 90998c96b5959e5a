#include "support/scripted_platform.h"

#include <algorithm>

namespace testing_support {

void ScriptedPlatform::RaiseOn(const std::string& operation, int nth, const ClassRecord* cls) {
  raises_[operation] = {nth, cls};
}

namespace {
std::string OperationOf(const std::string& call) { return call.substr(0, call.find('(')); }
}  // namespace

int ScriptedPlatform::CountOf(const std::string& operation) const {
  return static_cast<int>(
      std::count_if(calls.begin(), calls.end(), [&](const std::string& call) { return OperationOf(call) == operation; }));
}

void ScriptedPlatform::Enter(std::string call) {
  calls.push_back(call);
  std::string operation = OperationOf(call);
  if (onCall) onCall(operation);
  auto raise = raises_.find(operation);
  if (raise == raises_.end()) return;
  auto [nth, cls] = raise->second;
  if (nth == 0 || nth == CountOf(operation)) runtime::Raise(cls, "scripted failure of " + operation);
}

std::vector<std::string> Only(const std::vector<std::string>& calls, const std::vector<std::string>& operations) {
  std::vector<std::string> kept;
  for (const std::string& call : calls) {
    std::string name = OperationOf(call);
    if (std::find(operations.begin(), operations.end(), name) != operations.end()) kept.push_back(call);
  }
  return kept;
}

const ClassRecord* ScriptedPlatform::DesktopApplicationLookup() {
  Enter("DesktopApplicationLookup");
  return NativePlatform::DesktopApplicationLookup();
}
ClassRecord* ScriptedPlatform::RuntimeNewClass(const ClassRecord* base, std::uint32_t methods,
                                               std::uint32_t interfaces, std::uint32_t events,
                                               std::uint32_t fifthCount, std::uint32_t properties,
                                               std::uint32_t attributes) {
  Enter("RuntimeNewClass");
  return NativePlatform::RuntimeNewClass(base, methods, interfaces, events, fifthCount, properties, attributes);
}
Function* ScriptedPlatform::RuntimeNewVtable(std::uint32_t slots) {
  Enter("RuntimeNewVtable");
  return NativePlatform::RuntimeNewVtable(slots);
}
AttributeEntry* ScriptedPlatform::RuntimeAllocateAttributeTable(std::span<MethodEntry> entries, MethodEntry* entry,
                                                                std::uint32_t count) {
  Enter("RuntimeAllocateAttributeTable");
  return NativePlatform::RuntimeAllocateAttributeTable(entries, entry, count);
}
const ClassRecord* ScriptedPlatform::NotifyInterfaceLookup() {
  Enter("NotifyInterfaceLookup");
  return NativePlatform::NotifyInterfaceLookup();
}
Ref<Object> ScriptedPlatform::GetAppObject() {
  Enter("GetAppObject");
  return NativePlatform::GetAppObject();
}
Ref<Object> ScriptedPlatform::RuntimeCheckCast(Object* object, const ClassRecord* cls) {
  Enter("RuntimeCheckCast");
  return NativePlatform::RuntimeCheckCast(object, cls);
}
bool ScriptedPlatform::RuntimeIsEventHandled(Object* object, String* className, String* eventName, bool user) {
  Enter("RuntimeIsEventHandled(" + std::string(runtime::View(className)) + "," +
        std::string(runtime::View(eventName)) + "," + (user ? "true" : "false") + ")");
  return NativePlatform::RuntimeIsEventHandled(object, className, eventName, user);
}
Ref<Object> ScriptedPlatform::RuntimeNewObject(const ClassRecord* cls) {
  Enter("RuntimeNewObject");
  return NativePlatform::RuntimeNewObject(cls);
}
Ref<FolderItem> ScriptedPlatform::ExecutableFile(DesktopApplication* app) {
  Enter("ExecutableFile");
  return executableFile ? executableFile() : NativePlatform::ExecutableFile(app);
}
Ref<FolderItem> ScriptedPlatform::Parent(FolderItem* item) {
  Enter("Parent");
  return NativePlatform::Parent(item);
}
bool ScriptedPlatform::Exists(FolderItem* item) {
  Enter("Exists");
  return exists ? exists(item) : NativePlatform::Exists(item);
}
bool ScriptedPlatform::IsFolder(FolderItem* item) {
  Enter("IsFolder");
  return isFolder ? isFolder(item) : NativePlatform::IsFolder(item);
}
Ref<String> ScriptedPlatform::Name(FolderItem* item) {
  Enter("Name");
  return NativePlatform::Name(item);
}
Ref<String> ScriptedPlatform::Right(String* text, std::int64_t count) {
  Enter("Right");
  return NativePlatform::Right(text, count);
}
std::int32_t ScriptedPlatform::RuntimeStringCompare(String* a, String* b) {
  Enter("RuntimeStringCompare");
  return NativePlatform::RuntimeStringCompare(a, b);
}
std::int64_t ScriptedPlatform::LastIndex(Array* array) {
  Enter("LastIndex");
  return NativePlatform::LastIndex(array);
}
void ScriptedPlatform::Quit(std::int32_t status) {
  Enter("Quit(" + std::to_string(status) + ")");
  NativePlatform::Quit(status);
}
Ref<Array> ScriptedPlatform::RunningApplicationsWithBundleIdentifier(String* bundleID) {
  Enter("RunningApplicationsWithBundleIdentifier");
  return runningApplications ? runningApplications(bundleID)
                             : NativePlatform::RunningApplicationsWithBundleIdentifier(bundleID);
}
bool ScriptedPlatform::OpenFile(FolderItem* file) {
  Enter("OpenFile");
  return openFile ? openFile(file) : NativePlatform::OpenFile(file);
}
void ScriptedPlatform::RuntimeInit(int argc, char** argv, char** envp, char** apple) {
  Enter("RuntimeInit");
  NativePlatform::RuntimeInit(argc, argv, envp, apple);
}
void ScriptedPlatform::RuntimePerformInitializers() {
  Enter("RuntimePerformInitializers");
  NativePlatform::RuntimePerformInitializers();
}
Ref<Delegate> ScriptedPlatform::RuntimeCreateDelegate(Function invoke, Function target, Object* object,
                                                      const char* signature, int flags) {
  Enter("RuntimeCreateDelegate");
  delegates.push_back(NativePlatform::RuntimeCreateDelegate(invoke, target, object, signature, flags));
  return delegates.back();
}
void ScriptedPlatform::RuntimeSetExceptionHelper(Function helper) {
  Enter("RuntimeSetExceptionHelper");
  exceptionHelper = helper;
  NativePlatform::RuntimeSetExceptionHelper(helper);
}
void ScriptedPlatform::SetSupportsHiDPI(bool supported) {
  Enter(std::string("SetSupportsHiDPI(") + (supported ? "true" : "false") + ")");
  NativePlatform::SetSupportsHiDPI(supported);
}
void ScriptedPlatform::EnableDarkModeSupport() {
  Enter("EnableDarkModeSupport");
  NativePlatform::EnableDarkModeSupport();
}
void ScriptedPlatform::RuntimeInitExternalClasses() {
  Enter("RuntimeInitExternalClasses");
  NativePlatform::RuntimeInitExternalClasses();
}
void ScriptedPlatform::InitPluginEntrypoints() {
  Enter("InitPluginEntrypoints");
  NativePlatform::InitPluginEntrypoints();
}
void ScriptedPlatform::RunFrameworkInitialization(Function lateStartup) {
  Enter("RunFrameworkInitialization");
  this->lateStartup = lateStartup;
  NativePlatform::RunFrameworkInitialization(lateStartup);
}
void ScriptedPlatform::RuntimeRun() {
  Enter("RuntimeRun");
  NativePlatform::RuntimeRun();
}
Ref<RuntimeException> ScriptedPlatform::TakePendingException() {
  Enter("TakePendingException");
  return NativePlatform::TakePendingException();
}
void ScriptedPlatform::UnhandledException(RuntimeException* exception) {
  Enter("UnhandledException");
  NativePlatform::UnhandledException(exception);
}
void ScriptedPlatform::RuntimePerformFinalizers() {
  Enter("RuntimePerformFinalizers");
  NativePlatform::RuntimePerformFinalizers();
}
std::int32_t ScriptedPlatform::RuntimeExit() {
  Enter("RuntimeExit");
  return NativePlatform::RuntimeExit();
}

}  // namespace testing_support
