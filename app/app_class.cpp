// App's class record, its lookup, the global accessor and the event query.
#include "app/app.h"
#include "app/class_table.h"

namespace app {
namespace {

using platform::ClassRecord;
using namespace class_table;

// Never rebuilt, never freed.
constinit const ClassRecord* appClassCell = nullptr;

}  // namespace

// Returns at once when `cell` already holds a record; otherwise asks the platform for a class
// derived from DesktopApplication's record, sized by the class_table counts, and fills it in.
void App::BuildClassRecord(const ClassRecord*& cell) {
  if (cell) return;
  platform::Platform& p = platform::Current();
  const ClassRecord* base = p.DesktopApplicationLookup();
  ClassRecord* record =
      p.RuntimeNewClass(base, kMethodCount, kInterfaceCount, kEventCount, 0, kPropertyCount, kAttributeCount);
  // Any nested build on the same cell then returns at once instead of making a second record.
  cell = record;  // before any field is set

  record->name = "App";
  record->kind = runtime::class_kind::kClass;

  record->vtable = p.RuntimeNewVtable(kSlotCount);
  record->vtableSlots = kSlotCount;
  // Only virtual methods get a vtable slot, at the position SlotOf gives, so the 31 methods fill
  // 23 slots.
  for (std::size_t i = 0; i < kMethods.size(); ++i)
    if (kMethods[i].IsVirtual()) record->vtable[runtime::SlotOf(kMethods, i)] = kMethods[i].function();

  // Every method, virtual or not, gets an entry at its kMethods index, with an attribute table of
  // zero entries.
  for (std::size_t i = 0; i < kMethods.size(); ++i) {
    runtime::FillMethodEntry(record->methods[i], kMethods, i);
    p.RuntimeAllocateAttributeTable(record->methods, &record->methods[i], 0);
  }

  // The Opening slot is found by position, and class_table.h asserts that this position names
  // Opening.
  record->events[framework::Position(framework::ApplicationEvent::kOpening)].handler =
      runtime::EventHandlerOf<&App::Event_Opening>();

  record->attributes[0] = {.name = "DefaultEvent", .value = "Opening", .hasValue = 1};

  // Fills the single interface entry that kInterfaceCount allots.
  NotifyInterfaceLookup(record->interfaces[0]);
}

void App::ClassTableInit() { BuildClassRecord(appClassCell); }

const ClassRecord* App::Lookup() { return runtime::LookupOnce(appClassCell, &ClassTableInit); }

void App::NotifyInterfaceLookup(platform::InterfaceEntry& entry) {
  platform::Platform& p = platform::Current();
  entry.interface = p.NotifyInterfaceLookup();
  entry.methodCount = 1;
  entry.methods = p.RuntimeNewVtable(1);
  // The base's implementation, inherited unchanged.
  entry.methods[0] = kMethods[kNotificationHandlerIndex].function();
}

Ref<DesktopApplication> App() {
  platform::Platform& p = platform::Current();
  Ref<platform::Object> object = p.GetAppObject();
  const ClassRecord* cls = App::Lookup();
  // Leak and Adopt pass the cast's reference straight into the result.
  Ref<platform::Object> cast = p.RuntimeCheckCast(object.get(), cls);
  // The cast has checked the class: an App is a DesktopApplication.
  return Ref<DesktopApplication>::Adopt(static_cast<DesktopApplication*>(cast.Leak()));
}

bool App::IsEventImplemented(DesktopApplication* self, String* eventName) {
  Ref<String> className = String::From("App");
  return platform::Current().RuntimeIsEventHandled(self, className.get(), eventName, true);
}

void App::Constructor(DesktopApplication*) {}

}  // namespace app
