/*
 * Builds the runtime class record for DesktopApplication and implements its methods for an
 * application that has no windows. Lookup hands the record cell and BuildDesktopApplicationRecord
 * to runtime::LookupOnce. The builder fills the record's method entries and vtable slots, its
 * event names and its property getters. It also fills one interface entry, whose single method is
 * the notification handler. The property getters read the VersionData that _x_SetVersionData
 * stores in each instance. Most window, tray, menu and event-loop methods do nothing or return
 * nil, 0 or false. The HiDPI and dark-mode flags are statics in this file, so every instance
 * shares them.
 */
#include "framework/desktop_application.h"

#include <unistd.h>

#include <algorithm>

#include "framework/application.h"
#include "runtime/exception.h"
#include "runtime/value.h"

namespace framework {

using runtime::ClassRecord;
using runtime::Object;
using runtime::Value;

// Declared before the anonymous namespace so that the builder can point newStorage at it. It is
// defined further down, where its friendship with the class gives it the private constructor.
Object* NewDesktopApplicationStorage(const ClassRecord* cls);

namespace {

// Filled by BuildDesktopApplicationRecord and stays nullptr until then.
constinit const ClassRecord* desktopApplicationCell = nullptr;
// Shared by every instance; written only by SetSupportsHiDPI and read by SupportsHiDPI.
constinit bool supportsHiDPI = false;
// Starts false. EnableDarkModeSupport can only set it true, and nothing sets it back.
constinit bool darkModeSupported = false;

// The interface's only method. Its slot 0 is the single slot of the interface table that the
// builder fills with this class's handler.
runtime::MethodEntry notifyMethods[1]{{
    .name = "_MacOSNotificationReceived",
    .flags = runtime::method_flag::kPublic | runtime::method_flag::kVirtual,
    .signature = "%%spp",
    .invoker = &runtime::Invoke<false, void, String*, void*, void*>,
    .slot = 0,
}};
// The record that NotifyInterfaceLookup returns by address and that the class record lists as its
// one interface.
constinit ClassRecord notifyInterface{
    .name = "_MacOSDistributedNotifications.iNotify",
    .kind = runtime::class_kind::kInterface,
    .methods = notifyMethods,
};

// A plain static_cast with no check, so every getter assumes that `self` really is a
// DesktopApplication.
DesktopApplication& App(Object* self) { return *static_cast<DesktopApplication*>(self); }

// One getter per VersionData integer member. Each reads 0 until _x_SetVersionData runs, because
// VersionData starts every integer at 0.
template <std::int64_t DesktopApplication::VersionData::*Field>
Value IntegerField(Object* self) {
  return Value(App(self).Version().*Field);
}
// An empty Ref, from a field never set or set from nil, is replaced by String::From("").
template <Ref<String> DesktopApplication::VersionData::*Field>
Value StringField(Object* self) {
  const Ref<String>& text = App(self).Version().*Field;
  return Value(text ? text : String::From(""));
}
// Getter for the properties this class keeps no data for; it returns an empty Value.
Value Nothing(Object*) { return Value(); }

// Passes on whatever ExecutableFile gives, which may be nil.
Value ExecutableFileProperty(Object* self) { return Value(ExecutableFile(&App(self))); }
// getpid of the current process, widened to the 64-bit integer the runtime's Value takes.
Value ProcessIdProperty(Object*) { return Value(static_cast<std::int64_t>(getpid())); }
// Version reads the short version string, with StringField's handling of an empty Ref.
Value VersionProperty(Object* self) { return StringField<&DesktopApplication::VersionData::shortVersion>(self); }

using runtime::method_flag::kHidden;
using runtime::method_flag::kPublic;
using V = DesktopApplication::VersionData;
// Copied into the record in this order. Public names and hidden _x_m names share getters:
// BugVersion and _x_mBugVersion both read `bug`. RegionCode reads `region`, which
// _x_SetVersionData never writes, so it stays 0.
constexpr runtime::PropertyEntry kProperties[kApplicationPropertyCount]{
    {"AllowAutoQuit", kPublic, &Nothing},
    {"AllowHiDPI", kPublic, &Nothing},
    {"BugVersion", kPublic, &IntegerField<&V::bug>},
    {"Copyright", kPublic, &Nothing},
    {"Description", kPublic, &Nothing},
    {"DockItem", kPublic, &Nothing},
    {"ExecutableFile", kPublic, &ExecutableFileProperty},
    {"LastWindowIndex", kPublic, &Nothing},
    {"MajorVersion", kPublic, &IntegerField<&V::major>},
    {"MDIWindow", kPublic, &Nothing},
    {"MenuBar", kPublic, &Nothing},
    {"MinorVersion", kPublic, &IntegerField<&V::minor>},
    {"MouseCursor", kPublic, &Nothing},
    {"NonReleaseVersion", kPublic, &IntegerField<&V::nonRelease>},
    {"ProcessID", kPublic, &ProcessIdProperty},
    {"RegionCode", kPublic, &IntegerField<&V::region>},
    {"StageCode", kPublic, &IntegerField<&V::stage>},
    {"Version", kPublic, &VersionProperty},
    {"_CurrentEventTime", kPublic | kHidden, &Nothing},
    {"_x_mBugVersion", kPublic | kHidden, &IntegerField<&V::bug>},
    {"_x_mLongVersion", kPublic | kHidden, &StringField<&V::longVersion>},
    {"_x_mMajorVersion", kPublic | kHidden, &IntegerField<&V::major>},
    {"_x_mMinorVersion", kPublic | kHidden, &IntegerField<&V::minor>},
    {"_x_mNonReleaseVersion", kPublic | kHidden, &IntegerField<&V::nonRelease>},
    {"_x_mPackageInfo", kPublic | kHidden, &StringField<&V::packageInfo>},
    {"_x_mRegionCode", kPublic | kHidden, &IntegerField<&V::region>},
    {"_x_mShortVersion", kPublic | kHidden, &StringField<&V::shortVersion>},
    {"_x_mStageCode", kPublic | kHidden, &IntegerField<&V::stage>},
};

// Found at compile time by name and signature in the method specs. The builder uses it to copy
// that method's function into the interface's table.
constexpr std::size_t kNotificationHandlerIndex =
    runtime::IndexOf(kDesktopApplicationMethods, "_MacOSNotificationReceived", "%%spp");

// Sizes the record for the method specs, one interface, the event names and
// kApplicationPropertyCount properties. It then fills each of those parts in order.
void BuildDesktopApplicationRecord() {
  using namespace runtime;
  ClassRecord* record = NewClass(nullptr, kDesktopApplicationMethods.size(), 1, kApplicationEventNames.size(), 0,
                                 kApplicationPropertyCount, 0);
  desktopApplicationCell = record;
  record->name = "DesktopApplication";
  record->kind = class_kind::kClass;
  record->newStorage = &NewDesktopApplicationStorage;
  record->initializer = &InstanceThunkOf<&DesktopApplication::Init>::Call;
  record->finalizer = &InstanceThunkOf<&DesktopApplication::Exit>::Call;
  // The vtable holds kDesktopApplicationSlots entries, 21, one for each public virtual method.
  record->vtable = NewVtable(kDesktopApplicationSlots);
  record->vtableSlots = kDesktopApplicationSlots;
  for (std::size_t i = 0; i < kDesktopApplicationMethods.size(); ++i) {
    FillMethodEntry(record->methods[i], kDesktopApplicationMethods, i);
    AllocateAttributeTable(record->methods, &record->methods[i], 0);
    // Only entries with a slot of 0 or more go into the vtable. The private and shared methods are
    // reached through the method list alone.
    if (record->methods[i].slot >= 0) record->vtable[record->methods[i].slot] = record->methods[i].function;
  }
  // Index i of kApplicationEventNames matches ApplicationEvent position i, so Position(event)
  // indexes record->events.
  for (std::size_t i = 0; i < kApplicationEventNames.size(); ++i) record->events[i].name = kApplicationEventNames[i];
  // Relies on the record holding exactly kApplicationPropertyCount properties, the count passed to
  // NewClass.
  std::copy(std::begin(kProperties), std::end(kProperties), record->properties.begin());
  InterfaceEntry& notify = record->interfaces[0];
  notify.interface = NotifyInterfaceLookup();
  notify.methodCount = 1;
  notify.methods = NewVtable(1);
  // Calls made through the interface reach the class's own MacOSNotificationReceived entry.
  notify.methods[0] = record->methods[kNotificationHandlerIndex].function;
}

}  // namespace

// Passes `cls` through, so the Object base holds the record that asked for the storage.
Object* NewDesktopApplicationStorage(const ClassRecord* cls) { return new DesktopApplication(cls); }

const ClassRecord* DesktopApplication::Lookup() {
  return runtime::LookupOnce(desktopApplicationCell, BuildDesktopApplicationRecord);
}

const ClassRecord* NotifyInterfaceLookup() { return &notifyInterface; }

bool DesktopApplication::SupportsHiDPI() noexcept { return supportsHiDPI; }
bool DesktopApplication::DarkModeSupported() noexcept { return darkModeSupported; }

// A windowless application object has no tray, tooltips, windows or menus.
bool DesktopApplication::AddTrayItem(DesktopApplication*, DesktopTrayItem*) { return false; }
bool DesktopApplication::AddTrayItem(DesktopApplication*, TrayItem*) { return false; }
void DesktopApplication::DoEvents(DesktopApplication*, std::int64_t) {}
void DesktopApplication::HideTooltip(DesktopApplication*) {}
void DesktopApplication::NewDocument(DesktopApplication*) {}
void DesktopApplication::OpenDocument(DesktopApplication*, FolderItem*) {}
void DesktopApplication::RefreshMenuBar(DesktopApplication*) {}
void DesktopApplication::RemoveTrayItem(DesktopApplication*, DesktopTrayItem*) {}
void DesktopApplication::RemoveTrayItem(DesktopApplication*, TrayItem*) {}
void DesktopApplication::ShowTooltip(DesktopApplication*, String*, std::int64_t, std::int64_t, bool) {}
// Nil for every index, because no windows exist.
Ref<DesktopWindow> DesktopApplication::Window(DesktopApplication*, std::int64_t) { return nullptr; }
Ref<DesktopWindow> DesktopApplication::WindowAt(DesktopApplication*, std::int64_t) { return nullptr; }
std::int64_t DesktopApplication::WindowCount(DesktopApplication*) { return 0; }
// A new Iterable object rather than nil.
Ref<Iterable> DesktopApplication::Windows(DesktopApplication*) { return runtime::New<Iterable>(); }
void DesktopApplication::AddMenuHandler(DesktopApplication*, String*, void*) {}
void DesktopApplication::AddPollableObject(DesktopApplication*, Pollable*) {}
void DesktopApplication::DependencyList(DesktopApplication*) {}
void DesktopApplication::DoSingleEvent(DesktopApplication*, bool) {}
void DesktopApplication::RemovePollableObject(DesktopApplication*, Pollable*) {}
void DesktopApplication::SanityCheckWDDM(DesktopApplication*) {}

// A nil procedure does nothing. Otherwise the captureless lambda, turned into a plain function
// pointer by unary +, receives `procedure` as its argument and calls it as a no-argument function.
// An exception that escapes comes back at +1. Adopt takes over that reference, and the exception
// is made pending rather than raised here.
void DesktopApplication::CallFunctionWithExceptionHandling(DesktopApplication*, void* procedure) {
  if (!procedure) return;
  auto call = [](void* p) { reinterpret_cast<void (*)()>(p)(); };
  if (runtime::RuntimeException* escaped =
          framework::CallFunctionWithExceptionHandling(reinterpret_cast<void*>(+call), procedure))
    runtime::SetPendingException(Ref<runtime::RuntimeException>::Adopt(escaped));
}

void DesktopApplication::EnableDarkModeSupport() { darkModeSupported = true; }
void DesktopApplication::SetSupportsHiDPI(bool supported) { supportsHiDPI = supported; }

// Reached through the notify interface. Every notification except the theme change is ignored. The
// handler is looked up in the object's own class at Position(kAppearanceChanged), which is 1. When
// no handler is set, nothing happens.
void DesktopApplication::MacOSNotificationReceived(DesktopApplication* self, String* name, void*, void*) {
  // The system's appearance changed: tell the application, if it listens.
  if (View(name) != "AppleInterfaceThemeChangedNotification") return;
  if (auto handler = runtime::EventHandler(self->Class(), Position(ApplicationEvent::kAppearanceChanged)))
    handler(self);
}

// Overwrites every version field except `region`, which has no parameter. The strings use the
// plain Ref constructor, not the Adopt used elsewhere for +1 results. A nil string leaves an empty
// Ref, which the getters show as "".
void DesktopApplication::_x_SetVersionData(DesktopApplication* self, std::int64_t major, std::int64_t minor,
                                           std::int64_t bug, std::int64_t nonRelease, std::int64_t stage,
                                           String* longVersion, String* shortVersion, String* packageInfo) {
  VersionData& v = self->version_;
  v.major = major;
  v.minor = minor;
  v.bug = bug;
  v.nonRelease = nonRelease;
  v.stage = stage;
  v.longVersion = Ref<String>(longVersion);
  v.shortVersion = Ref<String>(shortVersion);
  v.packageInfo = Ref<String>(packageInfo);
}

// BecomeAppObject raises when an application object already exists, so initialising a second
// instance fails here.
void DesktopApplication::Init(DesktopApplication* self) { BecomeAppObject(self); }

// The instance holds nothing that needs undoing.
void DesktopApplication::Exit(DesktopApplication*) {}

}  // namespace framework
