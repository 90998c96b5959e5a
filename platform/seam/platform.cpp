/*
 * Supplies the native body of every Platform operation, most of them a straight call into the
 * framework, its run time or the wrapper kit, together with the pointer that decides which
 * Platform is current. That pointer starts at a static NativeInstance, which overrides nothing, so
 * calls through Current() land in the bodies here. Install swaps in a replacement and hands back
 * the previous one so the caller can restore it, and nullptr brings back the native instance. A
 * few bodies do more than forward: LastIndex raises on a nil array, and InitPluginEntrypoints
 * makes two kit calls in a fixed order.
 */
#include "platform.h"

#include "framework/application.h"
#include "kit/kit.h"
#include "runtime/class_record.h"
#include "runtime/string.h"

namespace platform {
namespace {
// Platform's destructor is protected, so a static object of it cannot be declared directly; this
// empty subclass gives access to it and so can be.
class NativeInstance final : public Platform {};
constinit NativeInstance native;
// Being constinit, the pointer already holds the native instance before any dynamic initialisation
// runs, so Current() is usable from the earliest start-up code.
constinit Platform* current = &native;
}  // namespace

Platform& Current() noexcept { return *current; }

Platform* Install(Platform* replacement) noexcept {
  // The current pointer is never left null, because nullptr maps back to the native instance;
  // installing the returned pointer undoes the swap.
  return std::exchange(current, replacement ? replacement : &native);
}

const ClassRecord* Platform::DesktopApplicationLookup() { return DesktopApplication::Lookup(); }
ClassRecord* Platform::RuntimeNewClass(const ClassRecord* base, std::uint32_t methods, std::uint32_t interfaces,
                                       std::uint32_t events, std::uint32_t fifthCount, std::uint32_t properties,
                                       std::uint32_t attributes) {
  return runtime::NewClass(base, methods, interfaces, events, fifthCount, properties, attributes);
}
Function* Platform::RuntimeNewVtable(std::uint32_t slots) { return runtime::NewVtable(slots); }
AttributeEntry* Platform::RuntimeAllocateAttributeTable(std::span<MethodEntry> entries, MethodEntry* entry,
                                                        std::uint32_t count) {
  return runtime::AllocateAttributeTable(entries, entry, count);
}
const ClassRecord* Platform::NotifyInterfaceLookup() { return framework::NotifyInterfaceLookup(); }
Ref<Object> Platform::GetAppObject() { return Ref<Object>(framework::GetAppObject()); }
Ref<Object> Platform::RuntimeCheckCast(Object* object, const ClassRecord* cls) {
  return runtime::CheckCast(object, cls);
}
bool Platform::RuntimeIsEventHandled(Object* object, String* className, String* eventName, bool user) {
  return framework::RuntimeIsEventHandled(object, className, eventName, user);
}
Ref<Object> Platform::RuntimeNewObject(const ClassRecord* cls) { return runtime::NewObject(cls); }

Ref<FolderItem> Platform::ExecutableFile(DesktopApplication* app) { return framework::ExecutableFile(app); }
Ref<FolderItem> Platform::Parent(FolderItem* item) { return framework::Parent(item); }
bool Platform::Exists(FolderItem* item) { return framework::Exists(item); }
bool Platform::IsFolder(FolderItem* item) { return framework::IsFolder(item); }
Ref<String> Platform::Name(FolderItem* item) { return framework::Name(item); }
// Counts UTF-8 code points, not bytes, and a byte that is not valid UTF-8 counts as one character,
// so a count of 2 on a string ending in a three-byte character keeps that whole character plus the
// one before it.
Ref<String> Platform::Right(String* text, std::int64_t count) { return runtime::Right(text, count); }
// The comparison folds only ASCII letter case: "ABC" and "abc" compare as 0, while differing
// non-ASCII bytes are ordered by their unsigned byte values.
std::int32_t Platform::RuntimeStringCompare(String* a, String* b) { return runtime::StringCompare(a, b); }
std::int64_t Platform::LastIndex(Array* array) {
  // A nil array raises NilObjectException here instead of being dereferenced; a non-nil one
  // answers for itself.
  if (!array) runtime::Raise(runtime::NilObjectExceptionClass(), "array is nil");
  return array->LastIndex();
}
void Platform::Quit(std::int32_t status) { framework::Quit(status); }

Ref<Array> Platform::RunningApplicationsWithBundleIdentifier(String* bundleID) {
  return kit::NSRunningApplicationWrap::runningApplicationsWithBundleIdentifier(bundleID);
}
bool Platform::OpenFile(FolderItem* file) { return kit::NSWorkspaceWrap::openFile(file); }

void Platform::RuntimeInit(int argc, char** argv, char** envp, char** apple) {
  framework::RuntimeInit(argc, argv, envp, apple);
}
void Platform::RuntimePerformInitializers() { framework::RuntimePerformInitializers(); }
// Every argument, including the raw signature text and flags, is passed on unchanged.
Ref<Delegate> Platform::RuntimeCreateDelegate(Function invoke, Function target, Object* object, const char* signature,
                                              int flags) {
  return runtime::CreateDelegate(invoke, target, object, signature, flags);
}
void Platform::RuntimeSetExceptionHelper(Function helper) { framework::RuntimeSetExceptionHelper(helper); }
void Platform::SetSupportsHiDPI(bool supported) { DesktopApplication::SetSupportsHiDPI(supported); }
void Platform::EnableDarkModeSupport() { DesktopApplication::EnableDarkModeSupport(); }
void Platform::RuntimeInitExternalClasses() { framework::RuntimeInitExternalClasses(); }
// The kit is built on the framework, so the framework cannot bind it: the
// seam, which knows both, does.
void Platform::InitPluginEntrypoints() {
  // The kit's plugin entry points are bound before its plugin classes are resolved, and the two
  // calls keep that order.
  kit::InitPluginEntrypoints();
  kit::ResolvePluginClasses();
}
void Platform::RunFrameworkInitialization(Function lateStartup) { framework::RunFrameworkInitialization(lateStartup); }
void Platform::RuntimeRun() { framework::RuntimeRun(); }
Ref<RuntimeException> Platform::TakePendingException() { return runtime::TakePendingException(); }
void Platform::UnhandledException(RuntimeException* exception) { framework::UnhandledException(exception); }
void Platform::RuntimePerformFinalizers() { framework::RuntimePerformFinalizers(); }
std::int32_t Platform::RuntimeExit() { return framework::RuntimeExit(); }

}  // namespace platform
