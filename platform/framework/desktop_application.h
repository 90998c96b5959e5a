// The framework's application class. A windowless application object: its
// window, tray, tooltip and menu operations have nothing to act on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "framework/objects.h"
#include "runtime/class_record.h"
#include "runtime/method_table.h"

namespace framework {

// Every method is static and takes `self` as its first parameter, the shape the InstanceMethod and
// SharedMethod entries of kDesktopApplicationMethods bind to. The constructor is private, so only
// NewDesktopApplicationStorage creates instances.
class DesktopApplication final : public runtime::Object {
 public:
  // The same text that BuildDesktopApplicationRecord sets as the record's name.
  static constexpr runtime::FixedString kClassName{"DesktopApplication"};
  static const runtime::ClassRecord* Lookup();

  // Every integer starts at 0 and every string Ref starts empty. _x_SetVersionData replaces all of
  // them except `region`.
  struct VersionData {
    std::int64_t major = 0, minor = 0, bug = 0, nonRelease = 0, stage = 0, region = 0;
    Ref<String> longVersion, shortVersion, packageInfo;
  };
  // Read by the property getters through a const reference.
  const VersionData& Version() const noexcept { return version_; }

  // The class's methods, as its method table names them.
  static bool AddTrayItem(DesktopApplication* self, DesktopTrayItem* item);
  // Overloads that differ only in the item's type. The method table picks each one with a
  // static_cast to its exact function type.
  static bool AddTrayItem(DesktopApplication* self, TrayItem* item);
  static void DoEvents(DesktopApplication* self, std::int64_t milliseconds);
  static void HideTooltip(DesktopApplication* self);
  static void NewDocument(DesktopApplication* self);
  static void OpenDocument(DesktopApplication* self, FolderItem* item);
  static void RefreshMenuBar(DesktopApplication* self);
  static void RemoveTrayItem(DesktopApplication* self, DesktopTrayItem* item);
  static void RemoveTrayItem(DesktopApplication* self, TrayItem* item);
  static void ShowTooltip(DesktopApplication* self, String* text, std::int64_t x, std::int64_t y, bool track);
  static Ref<DesktopWindow> Window(DesktopApplication* self, std::int64_t index);
  static Ref<DesktopWindow> WindowAt(DesktopApplication* self, std::int64_t index);
  static std::int64_t WindowCount(DesktopApplication* self);
  static Ref<Iterable> Windows(DesktopApplication* self);
  static void AddMenuHandler(DesktopApplication* self, String* name, void* handler);
  static void AddPollableObject(DesktopApplication* self, Pollable* object);
  static void CallFunctionWithExceptionHandling(DesktopApplication* self, void* procedure);
  static void DependencyList(DesktopApplication* self);
  static void DoSingleEvent(DesktopApplication* self, bool wait);
  static void EnableDarkModeSupport();
  static void MacOSNotificationReceived(DesktopApplication* self, String* name, void* object, void* userInfo);
  static void RemovePollableObject(DesktopApplication* self, Pollable* object);
  static void SanityCheckWDDM(DesktopApplication* self);
  static void SetSupportsHiDPI(bool supported);
  static void _x_SetVersionData(DesktopApplication* self, std::int64_t major, std::int64_t minor, std::int64_t bug,
                                std::int64_t nonRelease, std::int64_t stage, String* longVersion,
                                String* shortVersion, String* packageInfo);
  static void Exit(DesktopApplication* self);  // the instance finaliser
  static void Init(DesktopApplication* self);  // the instance initialiser

  static bool SupportsHiDPI() noexcept;
  static bool DarkModeSupported() noexcept;

 private:
  // The factory that the class record's newStorage points at.
  friend runtime::Object* NewDesktopApplicationStorage(const runtime::ClassRecord* cls);
  // Stores `cls` in the Object base, so an instance reports the record it was made for.
  explicit DesktopApplication(const runtime::ClassRecord* cls) : Object(cls) {}
  // Per instance: each application object keeps its own version data.
  VersionData version_;
};

// The events of the application class, at their positions in its record.
enum class ApplicationEvent : std::size_t {
  // Enumerator order is the order of the record's events. It must stay aligned with
  // kApplicationEventNames; for example, kAppearanceChanged is 1 and names[1] is
  // "AppearanceChanged".
  kActivated,
  kAppearanceChanged,
  kAppleEventReceived,
  kCancelClosing,
  kClosing,
  kDeactivated,
  kDocumentCreated,
  kDocumentOpened,
  kMenuBarSelected,
  kOpening,
  kUnhandledException,
};
// One name for each of the 11 enumerators. The builder writes them into record->events by index.
inline constexpr std::array<const char*, 11> kApplicationEventNames{
    "Activated",       "AppearanceChanged", "AppleEventReceived", "CancelClosing",
    "Closing",         "Deactivated",       "DocumentCreated",    "DocumentOpened",
    "MenuBarSelected", "Opening",           "UnhandledException"};
// Turns an event into its index in the record's events, the form runtime::EventHandler takes.
constexpr std::size_t Position(ApplicationEvent event) { return static_cast<std::size_t>(event); }

// Must equal the number of entries in kProperties, the property table the builder copies into a
// record sized by this count.
inline constexpr std::size_t kApplicationPropertyCount = 28;

// The framework's interface through which application objects receive the
// system's appearance notifications.
const runtime::ClassRecord* NotifyInterfaceLookup();

namespace method_flags {
using namespace runtime::method_flag;
// Flags for instance methods that take a vtable slot.
inline constexpr std::uint32_t kPublicVirtual = kPublic | kVirtual;
// Flags for shared methods, which are called without an instance.
inline constexpr std::uint32_t kPublicShared = kPublic | kShared;
}  // namespace method_flags

// The application class's methods, in its record's order; a subclass's
// record repeats them first.
using DA = DesktopApplication;
using runtime::InstanceMethod;
using runtime::SharedMethod;
using namespace method_flags;
// 27 entries. Their order fixes each method's index in record->methods, and so the index that
// kNotificationHandlerIndex finds.
inline constexpr std::array<runtime::MethodSpec, 27> kDesktopApplicationMethods{{
    InstanceMethod<static_cast<bool (*)(DA*, DesktopTrayItem*)>(&DA::AddTrayItem), "%b%o<DesktopTrayItem>",
                   kPublicVirtual>("AddTrayItem"),
    InstanceMethod<static_cast<bool (*)(DA*, TrayItem*)>(&DA::AddTrayItem), "%b%o<TrayItem>", kPublicVirtual>(
        "AddTrayItem"),
    InstanceMethod<&DA::DoEvents, "%%i8", kPublicVirtual>("DoEvents"),
    InstanceMethod<&DA::HideTooltip, "%%", kPublicVirtual>("HideTooltip"),
    InstanceMethod<&DA::NewDocument, "%%", kPublicVirtual>("NewDocument"),
    InstanceMethod<&DA::OpenDocument, "%%o<FolderItem>", kPublicVirtual>("OpenDocument"),
    InstanceMethod<&DA::RefreshMenuBar, "%%", kPublicVirtual>("RefreshMenuBar"),
    InstanceMethod<static_cast<void (*)(DA*, DesktopTrayItem*)>(&DA::RemoveTrayItem), "%%o<DesktopTrayItem>",
                   kPublicVirtual>("RemoveTrayItem"),
    InstanceMethod<static_cast<void (*)(DA*, TrayItem*)>(&DA::RemoveTrayItem), "%%o<TrayItem>", kPublicVirtual>(
        "RemoveTrayItem"),
    InstanceMethod<&DA::ShowTooltip, "%%si8i8b", kPublicVirtual>("ShowTooltip"),
    InstanceMethod<&DA::Window, "%o<DesktopWindow>%i8", kPublicVirtual>("Window"),
    InstanceMethod<&DA::WindowAt, "%o<DesktopWindow>%i8", kPublicVirtual>("WindowAt"),
    InstanceMethod<&DA::WindowCount, "%i8%", kPublicVirtual>("WindowCount"),
    InstanceMethod<&DA::Windows, "%o<Iterable>%", kPublicVirtual>("Windows"),
    InstanceMethod<&DA::AddMenuHandler, "%%sp", kPublicVirtual>("_AddMenuHandler"),
    InstanceMethod<&DA::AddPollableObject, "%%o<_Pollable>", kPublicVirtual>("_AddPollableObject"),
    InstanceMethod<&DA::CallFunctionWithExceptionHandling, "%%p", kPrivate>("_CallFunctionWithExceptionHandling"),
    InstanceMethod<&DA::DependencyList, "%%", kPublicVirtual>("_DependencyList"),
    InstanceMethod<&DA::DoSingleEvent, "%%b", kPublicVirtual>("_DoSingleEvent"),
    SharedMethod<&DA::EnableDarkModeSupport, "%%", kPublicShared>("_EnableDarkModeSupport"),
    InstanceMethod<&DA::MacOSNotificationReceived, "%%spp", kPrivate>("_MacOSNotificationReceived"),
    InstanceMethod<&DA::RemovePollableObject, "%%o<_Pollable>", kPublicVirtual>("_RemovePollableObject"),
    InstanceMethod<&DA::SanityCheckWDDM, "%%", kPublicVirtual>("_SanityCheckWDDM"),
    SharedMethod<&DA::SetSupportsHiDPI, "%%b", kPublicShared>("_SetSupportsHiDPI"),
    InstanceMethod<&DA::_x_SetVersionData, "%%i8i8i8i8i8sss", kPublicVirtual>("_x_SetVersionData"),
    InstanceMethod<&DA::Exit, "%%", kPrivate>("__Exit"),
    InstanceMethod<&DA::Init, "%%", kPrivate>("__Init"),
}};

// 27 entries minus 4 kPrivate and 2 kPublicShared leaves 21 public virtual methods.
inline constexpr std::size_t kDesktopApplicationSlots = runtime::VirtualCount(kDesktopApplicationMethods);
// A change to the table that alters the virtual count fails to compile until this number is
// updated.
static_assert(kDesktopApplicationSlots == 21);

}  // namespace framework
