/*
 * Holds the process-wide Platform pointer and implements NativePlatform, whose methods hand each
 * call to the framework, runtime, kit or DesktopApplication function of the same purpose. Callers
 * reach the active platform through Current, which starts at the native instance; Install swaps in
 * another Platform and returns the one it replaces, so later calls through Current reach the
 * replacement until it is swapped back. LastIndex is the one method that checks its argument
 * itself rather than only passing it on.
 */
#include "platform.h"

#include "framework/application.h"
#include "kit/kit.h"
#include "runtime/class_record.h"
#include "runtime/string.h"

namespace platform {
namespace {
// A final subclass gives Install a fallback object with static storage; because it and `current`
// are constinit, both are set before any dynamic initializer runs, so Current already works during
// other files' static initialization.
class NativeInstance final : public NativePlatform {};
constinit NativeInstance native;
constinit Platform* current = &native;
}  // namespace

Platform& Current() noexcept { return *current; }

Platform* Install(Platform* replacement) noexcept {
  // Returns the previous platform so the caller can put it back later; a null replacement falls
  // back to the native instance, so `current` is never left null.
  return std::exchange(current, replacement ? replacement : &native);
}

const ClassRecord* NativePlatform::DesktopApplicationLookup() { return DesktopApplication::Lookup(); }
ClassRecord* NativePlatform::RuntimeNewClass(const ClassRecord* base, std::uint32_t methods,
                                             std::uint32_t interfaces, std::uint32_t events,
                                             std::uint32_t fifthCount, std::uint32_t properties,
                                             std::uint32_t attributes) {
  return runtime::NewClass(base, methods, interfaces, events, fifthCount, properties, attributes);
}
Function* NativePlatform::RuntimeNewVtable(std::uint32_t slots) { return runtime::NewVtable(slots); }
AttributeEntry* NativePlatform::RuntimeAllocateAttributeTable(std::span<MethodEntry> entries, MethodEntry* entry,
                                                              std::uint32_t count) {
  return runtime::AllocateAttributeTable(entries, entry, count);
}
const ClassRecord* NativePlatform::NotifyInterfaceLookup() { return framework::NotifyInterfaceLookup(); }
// The framework's raw object pointer is wrapped in a Ref before it is returned.
Ref<Object> NativePlatform::GetAppObject() { return Ref<Object>(framework::GetAppObject()); }
Ref<Object> NativePlatform::RuntimeCheckCast(Object* object, const ClassRecord* cls) {
  return runtime::CheckCast(object, cls);
}
bool NativePlatform::RuntimeIsEventHandled(Object* object, String* className, String* eventName, bool user) {
  return framework::RuntimeIsEventHandled(object, className, eventName, user);
}
Ref<Object> NativePlatform::RuntimeNewObject(const ClassRecord* cls) { return runtime::NewObject(cls); }

Ref<FolderItem> NativePlatform::ExecutableFile(DesktopApplication* app) { return framework::ExecutableFile(app); }
Ref<FolderItem> NativePlatform::Parent(FolderItem* item) { return framework::Parent(item); }
bool NativePlatform::Exists(FolderItem* item) { return framework::Exists(item); }
bool NativePlatform::IsFolder(FolderItem* item) { return framework::IsFolder(item); }
Ref<String> NativePlatform::Name(FolderItem* item) { return framework::Name(item); }
Ref<String> NativePlatform::Right(String* text, std::int64_t count) { return runtime::Right(text, count); }
std::int32_t NativePlatform::RuntimeStringCompare(String* a, String* b) { return runtime::StringCompare(a, b); }
std::int64_t NativePlatform::LastIndex(Array* array) {
  // A nil array is reported as the runtime's nil object exception, with the message "array is
  // nil", instead of being asked for its last index.
  if (!array) runtime::Raise(runtime::NilObjectExceptionClass(), "array is nil");
  return array->LastIndex();
}
void NativePlatform::Quit(std::int32_t status) { framework::Quit(status); }

// Running applications are answered by the kit's NSRunningApplication wrapper, given the bundle
// identifier as a runtime String.
Ref<Array> NativePlatform::RunningApplicationsWithBundleIdentifier(String* bundleID) {
  return kit::NSRunningApplicationWrap::runningApplicationsWithBundleIdentifier(bundleID);
}
// Opening goes through the kit's NSWorkspace wrapper, which is given the FolderItem itself.
bool NativePlatform::OpenFile(FolderItem* file) { return kit::NSWorkspaceWrap::openFile(file); }

// All four arguments, including the `apple` vector of strings, go to the framework unchanged.
void NativePlatform::RuntimeInit(int argc, char** argv, char** envp, char** apple) {
  framework::RuntimeInit(argc, argv, envp, apple);
}
void NativePlatform::RuntimePerformInitializers() { framework::RuntimePerformInitializers(); }
Ref<Delegate> NativePlatform::RuntimeCreateDelegate(Function invoke, Function target, Object* object,
                                                    const char* signature, int flags) {
  return runtime::CreateDelegate(invoke, target, object, signature, flags);
}
void NativePlatform::RuntimeSetExceptionHelper(Function helper) { framework::RuntimeSetExceptionHelper(helper); }
void NativePlatform::SetSupportsHiDPI(bool supported) { DesktopApplication::SetSupportsHiDPI(supported); }
void NativePlatform::EnableDarkModeSupport() { DesktopApplication::EnableDarkModeSupport(); }
void NativePlatform::RuntimeInitExternalClasses() { framework::RuntimeInitExternalClasses(); }
void NativePlatform::InitPluginEntrypoints() { framework::InitPluginEntrypoints(); }
// The late startup function is handed to the framework as given, with nothing called here.
void NativePlatform::RunFrameworkInitialization(Function lateStartup) {
  framework::RunFrameworkInitialization(lateStartup);
}
void NativePlatform::RuntimeRun() { framework::RuntimeRun(); }
Ref<RuntimeException> NativePlatform::TakePendingException() { return runtime::TakePendingException(); }
void NativePlatform::UnhandledException(RuntimeException* exception) { framework::UnhandledException(exception); }
void NativePlatform::RuntimePerformFinalizers() { framework::RuntimePerformFinalizers(); }
// Returns the framework's exit status unchanged.
std::int32_t NativePlatform::RuntimeExit() { return framework::RuntimeExit(); }

}  // namespace platform
