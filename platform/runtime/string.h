// The framework's String: immutable UTF-8 text, reference-counted. A nil
// String reads as the empty one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/object.h"

namespace runtime {

class String final : public Object {
 public:
  static const ClassRecord* Lookup();
  static Ref<String> From(std::string_view text);

  std::string_view View() const noexcept { return text_; }
  const std::string& Text() const noexcept { return text_; }

 private:
  explicit String(std::string text);
  std::string text_;
};

inline std::string_view View(const String* s) noexcept { return s ? s->View() : std::string_view(); }

// The last `count` characters (code points) of `text`; all of it when it is
// shorter. A byte that is not valid UTF-8 counts as one character.
Ref<String> Right(const String* text, std::int64_t count);

// The plain comparison: 0 when equal, ignoring ASCII letter case as the
// platform's default file system does; no locale.
std::int32_t StringCompare(const String* a, const String* b) noexcept;

}  // namespace runtime
