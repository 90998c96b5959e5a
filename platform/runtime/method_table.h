// Compile-time method tables. A class declares its methods once, as a
// constexpr array of MethodSpec; each entry's signature text is derived from
// the C++ function type and checked against the text the table states, so a
// wrong parameter list does not compile. One invoker per (signature, kind)
// serves every method of that shape, whatever its class.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "runtime/class_record.h"
#include "runtime/exception.h"
#include "runtime/string.h"
#include "runtime/value.h"

namespace runtime {

// ---------------------------------------------------------------- text ---

template <std::size_t N>
struct FixedString {
  char text[N]{};
  constexpr FixedString() = default;
  constexpr FixedString(const char (&s)[N]) { std::copy_n(s, N, text); }
  static constexpr std::size_t kLength = N - 1;

  template <std::size_t M>
  constexpr FixedString<N + M - 1> operator+(const FixedString<M>& tail) const {
    FixedString<N + M - 1> joined;
    std::copy_n(text, kLength, joined.text);
    std::copy_n(tail.text, M, joined.text + kLength);
    return joined;
  }
};

constexpr bool TextEquals(const char* a, const char* b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// ----------------------------------------------------------- type codes ---

// The code of each type a signature can hold; a type without one does not
// compile. A framework class states its name as `kClassName`.
template <class T>
struct TypeCode;
template <>
struct TypeCode<void> {
  static constexpr FixedString text{""};
};
template <>
struct TypeCode<bool> {
  static constexpr FixedString text{"b"};
};
template <>
struct TypeCode<std::int64_t> {
  static constexpr FixedString text{"i8"};
};
template <>
struct TypeCode<void*> {
  static constexpr FixedString text{"p"};
};
template <>
struct TypeCode<String*> {
  static constexpr FixedString text{"s"};
};
template <class T>
  requires requires { T::kClassName; }
struct TypeCode<T*> {
  static constexpr auto text = FixedString{"o<"} + T::kClassName + FixedString{">"};
};
template <class T>
struct TypeCode<Ref<T>> : TypeCode<T*> {};

template <class... T>
constexpr auto TypeCodes() {
  return (FixedString{""} + ... + TypeCode<T>::text);
}

// ------------------------------------------------------ argument passing ---

[[noreturn]] void RaiseArgumentMismatch(const char* expected);

template <class P>
P ArgumentFrom(const Value& value) {
  if constexpr (std::is_same_v<P, bool>) {
    if (auto b = value.AsBoolean()) return *b;
    RaiseArgumentMismatch("Boolean");
  } else if constexpr (std::is_same_v<P, std::int64_t>) {
    if (auto i = value.AsInteger()) return *i;
    RaiseArgumentMismatch("Integer");
  } else if constexpr (std::is_same_v<P, void*>) {
    if (auto p = value.AsPointer()) return *p;
    RaiseArgumentMismatch("Ptr");
  } else {
    using Class = std::remove_pointer_t<P>;
    if (value.IsEmpty()) return nullptr;
    if (auto object = value.AsObject()) {
      if (!*object) return nullptr;
      if (IsA(object->get(), Class::Lookup())) return static_cast<P>(object->get());
    }
    RaiseArgumentMismatch(TypeCode<P>::text.text);
  }
}

// ------------------------------------------------------------- invokers ---

template <bool Shared, class R, class... Params>
Value Invoke(Function function, Object* target, std::span<const Value> arguments) {
  if constexpr (!Shared) {
    if (!target) Raise(NilObjectExceptionClass(), "the method's target is nil");
  }
  if (arguments.size() != sizeof...(Params))
    Raise(InvalidArgumentExceptionClass(), "wrong number of arguments");
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> Value {
    // Braces convert left to right.
    std::tuple<Params...> converted{ArgumentFrom<Params>(arguments[I])...};
    auto call = [&] {
      if constexpr (Shared) {
        return reinterpret_cast<R (*)(Params...)>(function)(std::get<I>(converted)...);
      } else {
        return reinterpret_cast<R (*)(Object*, Params...)>(function)(target, std::get<I>(converted)...);
      }
    };
    if constexpr (std::is_void_v<R>) {
      call();
      return Value();
    } else {
      return Value(call());
    }
  }(std::index_sequence_for<Params...>());
}

// ----------------------------------------------------------- the tables ---

// A number that tells functions apart during compilation, the function's type
// included so that overloads differ. Function addresses will not do: some
// compilations (GCC's null-pointer sanitizer) refuse to compare them there.
template <auto Fn, class Type = decltype(Fn)>
consteval std::uint64_t FunctionIdentity() {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a over the compiler's name for this instance
  for (const char* c = __PRETTY_FUNCTION__; *c; ++c) hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
  return hash;
}

struct MethodSpec {
  const char* name;
  const char* signature;
  std::uint32_t flags;
  Function (*function)();  // erased at run time: a cast is no constant expression
  Invoker invoker;
  std::uint64_t identity;  // FunctionIdentity of the C++ function

  constexpr bool IsVirtual() const { return flags & method_flag::kVirtual; }
};

template <class F>
struct FunctionTraits;
template <class R, class... P>
struct FunctionTraits<R (*)(P...)> {
  using Result = R;
  template <template <class...> class T>
  using Apply = T<P...>;
};

// Every instance method's code has the erased shape R(Object*, Params...).
template <auto Fn, class R, class Self, class... Params>
struct InstanceThunk {
  static R Call(Object* self, Params... params) { return Fn(static_cast<Self*>(self), params...); }
  static Function Erased() { return reinterpret_cast<Function>(&Call); }
  static constexpr auto kSignature = FixedString{"%"} + TypeCode<R>::text + FixedString{"%"} +
                                     TypeCodes<Params...>();
  static constexpr Invoker kInvoker = &Invoke<false, R, Params...>;
};

template <auto Fn, class R, class... Params>
struct SharedThunk {
  static Function Erased() { return reinterpret_cast<Function>(Fn); }
  static constexpr auto kSignature = FixedString{"%"} + TypeCode<R>::text + FixedString{"%"} +
                                     TypeCodes<Params...>();
  static constexpr Invoker kInvoker = &Invoke<true, R, Params...>;
};

template <auto Fn>
struct InstanceThunkOf;
template <class R, class Self, class... P, R (*Fn)(Self*, P...)>
struct InstanceThunkOf<Fn> : InstanceThunk<Fn, R, Self, P...> {
  static_assert(std::is_base_of_v<Object, Self>, "an instance method takes its instance first");
};
template <auto Fn>
struct SharedThunkOf;
template <class R, class... P, R (*Fn)(P...)>
struct SharedThunkOf<Fn> : SharedThunk<Fn, R, P...> {};

// A table states each entry's signature text and flags beside its function;
// both are template arguments so that a disagreement stops compilation with
// a message naming it.
template <auto Fn, FixedString Signature, std::uint32_t Flags>
consteval MethodSpec InstanceMethod(const char* name) {
  using Thunk = InstanceThunkOf<Fn>;
  static_assert(TextEquals(Signature.text, Thunk::kSignature.text),
                "the entry's signature text disagrees with its function's C++ type");
  static_assert(!(Flags & method_flag::kShared), "an instance method's entry is marked shared");
  return {name, Signature.text, Flags, &Thunk::Erased, Thunk::kInvoker, FunctionIdentity<Fn>()};
}

template <auto Fn, FixedString Signature, std::uint32_t Flags>
consteval MethodSpec SharedMethod(const char* name) {
  using Thunk = SharedThunkOf<Fn>;
  static_assert(TextEquals(Signature.text, Thunk::kSignature.text),
                "the entry's signature text disagrees with its function's C++ type");
  static_assert(Flags & method_flag::kShared, "a shared method's entry is not marked shared");
  return {name, Signature.text, Flags, &Thunk::Erased, Thunk::kInvoker, FunctionIdentity<Fn>()};
}

template <std::size_t N>
constexpr std::size_t VirtualCount(const std::array<MethodSpec, N>& methods) {
  return std::count_if(methods.begin(), methods.end(), [](const MethodSpec& m) { return m.IsVirtual(); });
}

// A virtual entry's slot: its position among the virtual entries.
template <std::size_t N>
constexpr std::int32_t SlotOf(const std::array<MethodSpec, N>& methods, std::size_t index) {
  if (!methods[index].IsVirtual()) return -1;
  return static_cast<std::int32_t>(
      std::count_if(methods.begin(), methods.begin() + index, [](const MethodSpec& m) { return m.IsVirtual(); }));
}

template <std::size_t N>
constexpr std::size_t IndexOf(const std::array<MethodSpec, N>& methods, const char* name,
                              const char* signature) {
  for (std::size_t i = 0; i < N; ++i)
    if (TextEquals(methods[i].name, name) && TextEquals(methods[i].signature, signature)) return i;
  return N;
}

template <std::size_t N, std::size_t M>
consteval std::array<MethodSpec, N + M> Concat(const std::array<MethodSpec, N>& head,
                                               const std::array<MethodSpec, M>& tail) {
  std::array<MethodSpec, N + M> all{};
  std::copy(head.begin(), head.end(), all.begin());
  std::copy(tail.begin(), tail.end(), all.begin() + N);
  return all;
}

// Writes a table's entries into a record's method entries, slots included.
template <std::size_t N>
void FillMethodEntry(MethodEntry& entry, const std::array<MethodSpec, N>& methods, std::size_t index) {
  const MethodSpec& method = methods[index];
  entry.function = method.function();
  entry.name = method.name;
  entry.signature = method.signature;
  entry.invoker = method.invoker;
  if (method.IsVirtual()) entry.slot = SlotOf(methods, index);
  entry.flags = method.flags;
}

// How many entries of a table describe the function `Fn`.
template <auto Fn, std::size_t N>
constexpr std::size_t EntriesOf(const std::array<MethodSpec, N>& methods) {
  return std::count_if(methods.begin(), methods.end(),
                       [](const MethodSpec& m) { return m.identity == FunctionIdentity<Fn>(); });
}

// The entry of a table that describes the function `Fn`; N if none.
template <auto Fn, std::size_t N>
constexpr std::size_t IndexOfFunction(const std::array<MethodSpec, N>& methods) {
  for (std::size_t i = 0; i < N; ++i)
    if (methods[i].identity == FunctionIdentity<Fn>()) return i;
  return N;
}

template <const auto& Methods, auto Fn>
struct VirtualCall;
template <const auto& Methods, class R, class Self, class... P, R (*Fn)(Self*, P...)>
struct VirtualCall<Methods, Fn> {
  static_assert(EntriesOf<Fn>(Methods) != 0, "the function has no entry in this method table");
  static_assert(EntriesOf<Fn>(Methods) < 2, "the function has several entries in this method table");
  static constexpr std::size_t kIndex = IndexOfFunction<Fn>(Methods);
  static_assert(Methods[kIndex].IsVirtual(), "the function's entry is not virtual: it has no slot");
  static constexpr std::int32_t kSlot = SlotOf(Methods, kIndex);

  static R Call(Object* self, P... params) {
    // The slot holds the code of an entry of this very signature.
    auto code = reinterpret_cast<R (*)(Object*, P...)>(self->Class()->vtable[kSlot]);
    return code(self, params...);
  }
};

// Calls `Fn`'s operation through the object's method table: the slot and the
// parameter types are those of `Fn`'s entry in `Methods`, so a call with a
// wrong argument does not compile.
template <const auto& Methods, auto Fn>
inline constexpr auto CallVirtual = &VirtualCall<Methods, Fn>::Call;

// An event handler, typed as the event loop calls it.
template <auto Fn>
constexpr EventHandlerFunction EventHandlerOf() {
  using Thunk = InstanceThunkOf<Fn>;
  static_assert(std::is_same_v<decltype(&Thunk::Call), EventHandlerFunction>,
                "an event handler takes only its instance and returns nothing");
  return &Thunk::Call;
}

}  // namespace runtime
