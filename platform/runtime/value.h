// A boxed value, as reflection passes arguments and results.
#pragma once

#include <cstdint>
#include <variant>

#include "runtime/object.h"

namespace runtime {

class Value {
 public:
  Value() = default;
  Value(bool b) : v_(b) {}
  Value(std::int64_t i) : v_(i) {}
  Value(int i) : v_(std::int64_t{i}) {}
  Value(void* p) : v_(p) {}
  template <class T>
  Value(Ref<T> object) : v_(Ref<Object>(std::move(object))) {}

  bool IsEmpty() const noexcept { return std::holds_alternative<std::monostate>(v_); }
  const bool* AsBoolean() const noexcept { return std::get_if<bool>(&v_); }
  const std::int64_t* AsInteger() const noexcept { return std::get_if<std::int64_t>(&v_); }
  void* const* AsPointer() const noexcept { return std::get_if<void*>(&v_); }
  // nullptr when the value holds no object; a nil object is an empty Ref.
  const Ref<Object>* AsObject() const noexcept { return std::get_if<Ref<Object>>(&v_); }

 private:
  std::variant<std::monostate, bool, std::int64_t, void*, Ref<Object>> v_;
};

}  // namespace runtime
