/*
 * Backs the run time's delegates with one constant-initialised class record shared by every
 * Delegate. CreateDelegate wraps the object in a counted reference and ignores its flags.
 */
#include "runtime/delegate.h"

namespace runtime {
namespace {
constinit ClassRecord delegateClass{.name = "Delegate", .kind = class_kind::kClass};
}

const ClassRecord* Delegate::Lookup() { return &delegateClass; }

Delegate::Delegate(Function invoke, Function target, Ref<Object> object, const char* signature)
    : Object(&delegateClass), invoke_(invoke), target_(target), object_(std::move(object)), signature_(signature) {}

Ref<Delegate> CreateDelegate(Function invoke, Function target, Object* object, const char* signature,
                             int /*flags*/) {
  return New<Delegate>(invoke, target, Ref<Object>(object), signature);
}

}  // namespace runtime
