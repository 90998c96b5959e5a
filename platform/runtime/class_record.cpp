/*
 * Implements the run time's operations on class records. A record built at run time gets its
 * tables allocated together and is chained onto a list that lives as long as the process. Walks up
 * the base chain answer subtype tests and event-handler lookup. Object creation takes its storage
 * from the nearest class, up the base chain, that supplies it, then runs the initializers root
 * first. CheckCast raises unless the same walk finds the target class.
 */
#include "runtime/class_record.h"

#include <memory>

#include "runtime/exception.h"

namespace runtime {
namespace {

// Records made at run time live until the process ends; the list keeps them
// reachable.
struct BuiltRecord {
  ClassRecord record;
  std::unique_ptr<MethodEntry[]> methods;
  std::unique_ptr<EventEntry[]> events;
  std::unique_ptr<PropertyEntry[]> properties;
  std::unique_ptr<AttributeEntry[]> attributes;
  std::unique_ptr<InterfaceEntry[]> interfaces;
  // Links built records into a stack headed by builtRecords, newest first.
  BuiltRecord* next;
};
constinit BuiltRecord* builtRecords = nullptr;

template <class T>
std::span<T> Allocate(std::unique_ptr<T[]>& owner, std::uint32_t count) {
  // make_unique<T[]> value-initialises, so every entry starts with its default members. A count of
  // zero still yields a valid empty span.
  owner = std::make_unique<T[]>(count);
  return {owner.get(), count};
}

// Recurses before calling, so a base's initializer runs before the derived one's. For C deriving
// from B deriving from A, the order is A, B, C.
void RunInitializers(const ClassRecord* cls, Object* object) {
  if (!cls) return;
  RunInitializers(cls->base, object);
  if (cls->initializer) cls->initializer(object);
}

}  // namespace

bool IsA(const ClassRecord* cls, const ClassRecord* ancestor) noexcept {
  for (; cls; cls = cls->base)
    if (cls == ancestor) return true;
  return false;
}

bool IsA(const Object* object, const ClassRecord* ancestor) noexcept {
  return object && IsA(object->Class(), ancestor);
}

EventHandlerFunction EventHandler(const ClassRecord* cls, std::size_t position) noexcept {
  for (; cls; cls = cls->base)
    if (position < cls->events.size() && cls->events[position].handler) return cls->events[position].handler;
  return nullptr;
}

ClassRecord* NewClass(const ClassRecord* base, std::uint32_t methods, std::uint32_t interfaces,
                      std::uint32_t events, std::uint32_t /*fifthCount*/, std::uint32_t properties,
                      std::uint32_t attributes) {
  auto built = std::make_unique<BuiltRecord>();
  ClassRecord& record = built->record;
  record.base = base;
  record.methods = Allocate(built->methods, methods);
  record.interfaces = Allocate(built->interfaces, interfaces);
  record.events = Allocate(built->events, events);
  record.properties = Allocate(built->properties, properties);
  record.attributes = Allocate(built->attributes, attributes);
  // Event and property entries stand for the base's at the same positions;
  // the handlers are the new class's own, so none yet.
  if (base) {
    // Copies only up to the shorter table. With 3 events here and 5 in the base, positions 3 and 4
    // of the base are not copied; with 5 here and 3 in the base, positions 3 and 4 keep a null
    // name.
    for (std::size_t i = 0; i < record.events.size() && i < base->events.size(); ++i)
      record.events[i].name = base->events[i].name;
    for (std::size_t i = 0; i < record.properties.size() && i < base->properties.size(); ++i)
      record.properties[i] = base->properties[i];
  }
  // Pushed onto the list before release, so the record outlives this call. The returned pointer is
  // into the node now at the head.
  built->next = builtRecords;
  builtRecords = built.release();
  return &builtRecords->record;
}

Function* NewVtable(std::uint32_t slots) { return new Function[slots](); }

AttributeEntry* AllocateAttributeTable(std::span<MethodEntry> /*entries*/, MethodEntry* entry,
                                       std::uint32_t count) {
  entry->attributeCount = count;
  entry->attributes = count ? new AttributeEntry[count]() : nullptr;
  return entry->attributes;
}

Ref<Object> NewObject(const ClassRecord* cls) {
  if (!cls) Raise(NilObjectExceptionClass(), "no class to instantiate");
  const ClassRecord* layout = cls;
  while (layout && !layout->newStorage) layout = layout->base;
  if (!layout || (cls->kind & class_kind::kInterface))
    Raise(UnsupportedOperationExceptionClass(), std::string("cannot instantiate ") + cls->name);
  Ref<Object> object = Ref<Object>::Adopt(layout->newStorage(cls));
  RunInitializers(cls, object.get());
  return object;
}

Ref<Object> CheckCast(Object* object, const ClassRecord* cls) {
  if (!object) return nullptr;
  if (!IsA(object, cls)) Raise(TypeMismatchExceptionClass(), std::string("not an instance of ") + cls->name);
  return Ref<Object>(object);
}

}  // namespace runtime
