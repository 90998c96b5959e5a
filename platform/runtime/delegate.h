// Delegates: the run time's callable objects around a function pointer.
#pragma once

#include "runtime/class_record.h"
#include "runtime/object.h"

namespace runtime {

class Delegate final : public Object {
 public:
  static const ClassRecord* Lookup();
  Delegate(Function invoke, Function target, Ref<Object> object, const char* signature);

  // A pointer that calls the target with the call's own arguments.
  Function FunctionPointer() const noexcept { return target_; }
  const char* Signature() const noexcept { return signature_; }
  Function Invoke() const noexcept { return invoke_; }

 private:
  Function invoke_;
  Function target_;
  Ref<Object> object_;
  const char* signature_;
};

// The generic invoker of delegates whose signature is R(Params...).
template <class R, class... Params>
R DelegateInvoke(Delegate* delegate, Params... params) {
  return reinterpret_cast<R (*)(Params...)>(delegate->FunctionPointer())(params...);
}

// What the run time takes to make a delegate on `Target`: the invoker of its
// signature and the function itself, erased here so that callers name only
// the function.
struct DelegateCode {
  Function invoke;
  Function target;
};
template <auto Target>
struct DelegateCodeOf;
template <class R, class... Params, R (*Target)(Params...)>
struct DelegateCodeOf<Target> {
  static DelegateCode Get() {
    return {reinterpret_cast<Function>(&DelegateInvoke<R, Params...>), reinterpret_cast<Function>(Target)};
  }
};

Ref<Delegate> CreateDelegate(Function invoke, Function target, Object* object, const char* signature,
                             int flags);

}  // namespace runtime
