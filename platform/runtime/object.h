// Framework objects: intrusively reference-counted, each knowing its class
// record. The run time keeps a count of live objects so that tests can show
// every path releases what it took.
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <utility>

namespace runtime {

struct ClassRecord;

class Object {
 public:
  explicit Object(const ClassRecord* cls) noexcept : class_(cls) {
    live_.fetch_add(1, std::memory_order_relaxed);
  }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  const ClassRecord* Class() const noexcept { return class_; }

  void Retain() noexcept { ++references_; }
  void Release() noexcept {
    assert(references_ > 0 && "Reference count is already zero.");
    if (--references_ == 0) Destroy();
  }

  std::uint32_t ReferenceCount() const noexcept { return references_; }

  // Objects alive in the whole process.
  static std::int64_t LiveCount() noexcept { return live_.load(std::memory_order_relaxed); }

 protected:
  virtual ~Object() { live_.fetch_sub(1, std::memory_order_relaxed); }

 private:
  void Destroy() noexcept;  // runs the class's finalisers, then frees

  const ClassRecord* class_;
  std::uint32_t references_ = 1;
  static inline constinit std::atomic<std::int64_t> live_{0};
};

// An owning reference. Raw pointers in signatures are borrowed; Ref is owned.
template <class T>
class Ref {
 public:
  constexpr Ref() noexcept = default;
  constexpr Ref(std::nullptr_t) noexcept {}
  // Retains: for a borrowed pointer.
  explicit Ref(T* object) noexcept : object_(object) {
    if (object_) object_->Retain();
  }
  // Takes over the +1 of a freshly created object.
  static Ref Adopt(T* object) noexcept {
    Ref ref;
    ref.object_ = object;
    return ref;
  }
  Ref(const Ref& other) noexcept : Ref(other.object_) {}
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  template <class U>
    requires std::is_convertible_v<U*, T*>
  Ref(Ref<U> other) noexcept : object_(other.Leak()) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_) object_->Release();
  }

  T* get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  T& operator*() const noexcept { return *object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  // Hands the +1 to the caller.
  [[nodiscard]] T* Leak() noexcept { return std::exchange(object_, nullptr); }

 private:
  T* object_ = nullptr;
};

template <class T, class... Args>
Ref<T> New(Args&&... args) {
  return Ref<T>::Adopt(new T(std::forward<Args>(args)...));
}

}  // namespace runtime
