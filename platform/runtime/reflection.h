// Reflection: listing a class's members and calling them by name.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/class_record.h"
#include "runtime/value.h"

namespace runtime {

// The method entries that reflection lists: every one not marked hidden,
// from the class's own record (which repeats its base's).
std::vector<const MethodEntry*> ListMethods(const ClassRecord* cls);

// The entry with that name (and signature text, when given); nullptr if none.
const MethodEntry* FindMethod(const ClassRecord* cls, std::string_view name,
                              std::optional<std::string_view> signature = std::nullopt);

// Calls a method through its invoker. A name that several entries share
// needs the signature. Raises when there is no such method, and when an
// instance method's target is not of the class.
Value CallMethod(const ClassRecord* cls, Object* target, std::string_view name,
                 std::span<const Value> arguments,
                 std::optional<std::string_view> signature = std::nullopt);

// A property's value, read through its entry; raises when there is none.
Value GetProperty(Object* object, std::string_view name);

}  // namespace runtime
