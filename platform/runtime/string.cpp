#include "runtime/string.h"

#include <algorithm>

#include "runtime/class_record.h"

namespace runtime {
namespace {
constinit ClassRecord stringClass{.name = "String", .kind = class_kind::kClass};

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of the UTF-8 sequence that `c` begins; 0 when it begins none.
std::size_t SequenceLength(char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte < 0x80) return 1;
  if ((byte & 0xE0) == 0xC0) return 2;
  if ((byte & 0xF0) == 0xE0) return 3;
  if ((byte & 0xF8) == 0xF0) return 4;
  return 0;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

const ClassRecord* String::Lookup() { return &stringClass; }

String::String(std::string text) : Object(&stringClass), text_(std::move(text)) {}

Ref<String> String::From(std::string_view text) { return Ref<String>::Adopt(new String(std::string(text))); }

Ref<String> Right(const String* text, std::int64_t count) {
  std::string_view all = View(text);
  std::size_t start = all.size();
  for (std::int64_t taken = 0; taken < count && start > 0; ++taken) {
    // The character ending at `start` begins at most three bytes earlier; a
    // byte that starts no well-formed sequence there is one on its own.
    std::size_t lead = start - 1;
    while (lead > 0 && start - lead < 4 && IsContinuationByte(all[lead])) --lead;
    start = SequenceLength(all[lead]) == start - lead ? lead : start - 1;
  }
  return String::From(all.substr(start));
}

std::int32_t StringCompare(const String* a, const String* b) noexcept {
  std::string_view x = View(a), y = View(b);
  std::size_t common = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < common; ++i) {
    unsigned char cx = static_cast<unsigned char>(AsciiLower(x[i]));
    unsigned char cy = static_cast<unsigned char>(AsciiLower(y[i]));
    if (cx != cy) return cx < cy ? -1 : 1;
  }
  return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

}  // namespace runtime
