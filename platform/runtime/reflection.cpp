/*
 * Finds a class record's method and property entries by name and calls through them. CallMethod
 * builds on FindMethod: it takes the first matching entry, refuses an unsigned name that a later
 * entry repeats, drops the target of a shared method and checks the class of any remaining target
 * before handing the boxed arguments to the entry's invoker. Failures are raised as framework
 * exceptions, not returned.
 */
#include "runtime/reflection.h"

#include <string>

#include "runtime/exception.h"

namespace runtime {

std::vector<const MethodEntry*> ListMethods(const ClassRecord* cls) {
  std::vector<const MethodEntry*> listed;
  for (const MethodEntry& entry : cls->methods)
    if (!(entry.flags & method_flag::kHidden)) listed.push_back(&entry);
  return listed;
}

const MethodEntry* FindMethod(const ClassRecord* cls, std::string_view name,
                              std::optional<std::string_view> signature) {
  // The first match in table order wins, entries with a null name are skipped, and an absent
  // signature matches any entry's signature.
  for (const MethodEntry& entry : cls->methods)
    if (entry.name && entry.name == name && (!signature || *signature == entry.signature)) return &entry;
  return nullptr;
}

Value CallMethod(const ClassRecord* cls, Object* target, std::string_view name,
                 std::span<const Value> arguments, std::optional<std::string_view> signature) {
  const MethodEntry* entry = FindMethod(cls, name, signature);
  if (!entry || !entry->invoker)
    Raise(InvalidArgumentExceptionClass(), std::string("no method ") + std::string(name));
  // Only entries after the found one need scanning, since FindMethod returned the first with this
  // name; AddTrayItem, with two entries, raises here unless a signature is given.
  if (!signature) {
    for (const MethodEntry* other = entry + 1; other < cls->methods.data() + cls->methods.size(); ++other)
      if (other->name && other->name == name)
        Raise(InvalidArgumentExceptionClass(), std::string(name) + " is overloaded: name the signature");
  }
  // A shared method gets nullptr as self whatever target was passed, so the class check below
  // never runs for it.
  Object* self = (entry->flags & method_flag::kShared) ? nullptr : target;
  // The invoker serves every class with this signature and casts blindly:
  // only the caller knows whose entry this is.
  if (self && !IsA(self, cls))
    Raise(TypeMismatchExceptionClass(), std::string(name) + " called on an object that is not a " + cls->name);
  return entry->invoker(entry->function, self, arguments);
}

Value GetProperty(Object* object, std::string_view name) {
  if (!object) Raise(NilObjectExceptionClass(), "reading a property of nil");
  // The search uses the object's own class record, and an entry with this name but no getter is
  // passed over, ending in the no-property exception.
  for (const PropertyEntry& property : object->Class()->properties)
    if (property.name && property.name == name && property.get) return property.get(object);
  Raise(InvalidArgumentExceptionClass(), std::string("no property ") + std::string(name));
}

}  // namespace runtime

namespace runtime {

void RaiseArgumentMismatch(const char* expected) {
  Raise(TypeMismatchExceptionClass(), std::string("argument is not of type ") + expected);
}

}  // namespace runtime
