// Class records: the run time's plain-data description of a class, through
// which it creates instances, calls virtual operations, raises events,
// dispatches interfaces and answers reflection.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/object.h"

namespace runtime {

class Value;

// Type-erased code pointer; the entry's signature says what it really is.
// Instance methods take the instance as an Object* first parameter.
using Function = void (*)();
// What an event entry holds: the handler, called with the instance alone.
using EventHandlerFunction = void (*)(Object*);
// Reflection's generic caller of one signature: (function, target, arguments).
using Invoker = Value (*)(Function, Object*, std::span<const Value>);

namespace method_flag {
inline constexpr std::uint32_t kPublic = 1;
inline constexpr std::uint32_t kShared = 2;
inline constexpr std::uint32_t kProtected = 32;
inline constexpr std::uint32_t kPrivate = 64;
inline constexpr std::uint32_t kHidden = 128;
inline constexpr std::uint32_t kVirtual = 256;
}  // namespace method_flag

namespace class_kind {
inline constexpr std::uint32_t kInterface = 1;
inline constexpr std::uint32_t kClass = 2;
inline constexpr std::uint32_t kHiddenFromReflection = 4;
}  // namespace class_kind

struct AttributeEntry {
  const char* name = nullptr;
  const char* value = nullptr;
  std::uint8_t hasValue = 0;
};

struct MethodEntry {
  const char* name = nullptr;
  std::uint32_t flags = 0;
  AttributeEntry* attributes = nullptr;
  std::uint32_t attributeCount = 0;
  const char* signature = nullptr;
  Function function = nullptr;
  Invoker invoker = nullptr;
  std::int32_t slot = -1;  // set only in virtual entries
};

struct EventEntry {
  const char* name = nullptr;
  EventHandlerFunction handler = nullptr;
};

struct PropertyEntry {
  const char* name = nullptr;
  std::uint32_t flags = 0;
  Value (*get)(Object*) = nullptr;
};

struct InterfaceEntry {
  const struct ClassRecord* interface = nullptr;
  std::int32_t methodCount = 0;
  Function* methods = nullptr;
};

struct ClassRecord {
  const ClassRecord* base = nullptr;
  const char* name = nullptr;
  std::uint32_t kind = 0;
  void (*initializer)(Object*) = nullptr;
  void (*destructor)(Object*) = nullptr;
  void (*finalizer)(Object*) = nullptr;
  Function* vtable = nullptr;
  std::int32_t vtableSlots = 0;
  std::span<MethodEntry> methods{};
  std::span<EventEntry> events{};
  std::span<PropertyEntry> properties{};
  std::span<AttributeEntry> attributes{};
  std::span<InterfaceEntry> interfaces{};
  // How the run time lays out an instance: the nearest record that sets it
  // constructs the C++ object. A class that adds no fields leaves it unset.
  Object* (*newStorage)(const ClassRecord*) = nullptr;
};

// Whether `cls` is `ancestor` or derives from it.
bool IsA(const ClassRecord* cls, const ClassRecord* ancestor) noexcept;
bool IsA(const Object* object, const ClassRecord* ancestor) noexcept;

// The handler at an event's position, searched from the class up its bases.
EventHandlerFunction EventHandler(const ClassRecord* cls, std::size_t position) noexcept;

// A record's lookup cell: built once on first use, never by a static
// initialiser, never freed.
template <class Build>
const ClassRecord* LookupOnce(const ClassRecord*& cell, Build build) {
  if (!cell) build();
  return cell;
}

// The run time's own operations on records and objects.
ClassRecord* NewClass(const ClassRecord* base, std::uint32_t methods, std::uint32_t interfaces,
                      std::uint32_t events, std::uint32_t fifthCount, std::uint32_t properties,
                      std::uint32_t attributes);
Function* NewVtable(std::uint32_t slots);
AttributeEntry* AllocateAttributeTable(std::span<MethodEntry> entries, MethodEntry* entry,
                                       std::uint32_t count);
Ref<Object> NewObject(const ClassRecord* cls);
// The object as one of `cls`: itself when it is one, nil for nil, otherwise
// a TypeMismatchException.
Ref<Object> CheckCast(Object* object, const ClassRecord* cls);

}  // namespace runtime
