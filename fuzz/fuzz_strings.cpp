// The two string operations the parent lookup ends with, on arbitrary bytes:
// Right, which counts characters of possibly broken UTF-8, and
// StringCompare, which ignores ASCII letter case only.
//
// Input: three strings; from the end, bytes choosing the count and whether the
// second string is the first with its case swapped.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "runtime/string.h"

namespace {

using runtime::Ref;
using runtime::String;

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Strict UTF-8: shortest forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t point = 0;
    if (byte < 0x80) {
      length = 1;
      point = byte;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2;
      point = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3;
      point = byte & 0x0F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      point = byte & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if (!IsContinuation(text[i + k])) return false;
      point = point << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if ((length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) ||
        (length == 4 && (point < 0x10000 || point > 0x10FFFF))) {
      return false;
    }
    i += length;
  }
  return true;
}

std::int64_t CodePoints(std::string_view text) {
  std::int64_t count = 0;
  for (char c : text) count += !IsContinuation(c);
  return count;
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string SwapCase(std::string_view text) {
  std::string swapped(text);
  for (char& c : swapped) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) c = static_cast<char>(c ^ 0x20);
  }
  return swapped;
}

void CheckRight(const String* text, std::int64_t count) {
  const std::string_view all = runtime::View(text);
  const Ref<String> right = runtime::Right(text, count);
  const Ref<String> more = runtime::Right(text, count == INT64_MAX ? count : count + 1);
  const std::string_view r = right->View();
  const std::string_view m = more->View();

  // A suffix, growing by one character of at most four bytes at a time.
  FUZZ_CHECK(all.ends_with(r) && m.ends_with(r));
  if (count <= 0) FUZZ_CHECK(r.empty());
  if (count >= static_cast<std::int64_t>(all.size())) FUZZ_CHECK(r == all);
  if (count >= 0 && count < INT64_MAX && r.size() < all.size()) FUZZ_CHECK(m.size() > r.size() && m.size() - r.size() <= 4);

  // In valid text, exactly the last `count` code points.
  if (IsValidUtf8(all) && count >= 0) {
    FUZZ_CHECK(r.empty() || !IsContinuation(r.front()));
    FUZZ_CHECK(CodePoints(r) == std::min(count, CodePoints(all)));
  }
  // ASCII at the end is taken byte for byte, as the ".app" check relies on.
  if (count >= 0 && count <= static_cast<std::int64_t>(all.size())) {
    const std::string_view tail = all.substr(all.size() - static_cast<std::size_t>(count));
    if (std::all_of(tail.begin(), tail.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      FUZZ_CHECK(r == tail);
    }
  }
}

void CheckCompare(const String* a, const String* b, const String* c) {
  const std::int32_t ab = runtime::StringCompare(a, b);
  FUZZ_CHECK(ab >= -1 && ab <= 1);
  FUZZ_CHECK(runtime::StringCompare(b, a) == -ab);
  FUZZ_CHECK(runtime::StringCompare(a, a) == 0);
  FUZZ_CHECK((ab == 0) == (AsciiLower(runtime::View(a)) == AsciiLower(runtime::View(b))));
  // A total order: transitive.
  const std::int32_t bc = runtime::StringCompare(b, c);
  if (ab <= 0 && bc <= 0) FUZZ_CHECK(runtime::StringCompare(a, c) <= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::int64_t live = runtime::Object::LiveCount();
  {
    // Mostly small counts, sometimes any at all.
    const std::int64_t count = input.ConsumeBool() ? input.ConsumeIntegral<std::int64_t>()
                                                   : input.ConsumeIntegralInRange<std::int64_t>(-1, 16);
    // Sometimes the second string is the first with its letters' case swapped.
    const bool swapCase = input.ConsumeBool();
    const std::string first = input.ConsumeRandomLengthString();
    const std::string second = swapCase ? SwapCase(first) : input.ConsumeRandomLengthString();
    const Ref<String> a = String::From(first);
    const Ref<String> b = String::From(second);
    const Ref<String> c = String::From(input.ConsumeRemainingBytesAsString());
    CheckRight(a.get(), count);
    CheckRight(nullptr, count);
    CheckCompare(a.get(), b.get(), c.get());
    CheckCompare(a.get(), nullptr, b.get());
  }
  FUZZ_CHECK(runtime::Object::LiveCount() == live);
  return 0;
}
