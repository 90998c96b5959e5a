// Info.plist bytes through the backend's reading path: the limits check,
// libplist's parse, then the two keys. Besides never crashing or leaking, a
// list that passes the limits must give libplist a tree within them, since
// libplist frees and parses binary lists by recursion and copies a shared
// object for every reference to it.
#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "info_plist.h"
#include "plist_limits.h"

namespace {

using namespace platform::os::backend;

struct Shape {
  int depth = 0;            // containers on the longest path down
  std::size_t nodes = 0;    // dictionary keys included
  std::size_t payload = 0;  // bytes of strings and data
};

// With a stack of its own, so a tree deeper than the limit shows as a broken
// property rather than as an overflow of ours.
Shape ShapeOf(plist_t root) {
  Shape shape;
  std::vector<std::pair<plist_t, int>> pending{{root, 0}};
  while (!pending.empty()) {
    const auto [node, above] = pending.back();
    pending.pop_back();
    ++shape.nodes;
    std::uint64_t length = 0;
    switch (plist_get_node_type(node)) {
      case PLIST_STRING:
        plist_get_string_ptr(node, &length);
        shape.payload += length;
        break;
      case PLIST_DATA:
        plist_get_data_ptr(node, &length);
        shape.payload += length;
        break;
      case PLIST_ARRAY:
        shape.depth = std::max(shape.depth, above + 1);
        for (std::uint32_t i = 0, n = plist_array_get_size(node); i < n; ++i) {
          pending.emplace_back(plist_array_get_item(node, i), above + 1);
        }
        break;
      case PLIST_DICT: {
        shape.depth = std::max(shape.depth, above + 1);
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        for (;;) {
          // Not the key's text: libplist asserts it holds no NUL, which a
          // binary list's UTF-16 key may.
          plist_t value = nullptr;
          plist_dict_next_item(node, iter, nullptr, &value);
          if (!value) break;
          ++shape.nodes;  // the key
          pending.emplace_back(value, above + 1);
        }
        std::free(iter);
        break;
      }
      default:
        break;
    }
  }
  return shape;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // The path as the backend takes it.
  const auto info = ParseInfoPlist(bytes);
  if (info) FUZZ_CHECK(!info->identifier.empty());

  // What the limits let through, as libplist builds it.
  const bool binary = bytes.starts_with("bplist00");
  std::string_view list = bytes;
  if (!binary && list.starts_with("\xEF\xBB\xBF")) list.remove_prefix(3);  // a byte-order mark
  if (bytes.empty() || bytes.size() > kMaxInfoPlistSize ||
      !(binary ? BinaryPlistWithinLimits(list) : XmlPlistWithinLimits(list))) {
    FUZZ_CHECK(!info);
    return 0;
  }
  plist_t root = nullptr;
  const auto length = static_cast<std::uint32_t>(list.size());
  if (binary) {
    plist_from_bin(list.data(), length, &root);
  } else {
    plist_from_xml(list.data(), length, &root);
  }
  if (!root) {
    FUZZ_CHECK(!info);
    return 0;
  }
  const Shape shape = ShapeOf(root);
  plist_free(root);
  FUZZ_CHECK(shape.depth <= kMaxPlistNesting);
  FUZZ_CHECK(shape.nodes <= kMaxPlistNodes);
  if (binary) {
    // The limit counts 8 bytes a node besides its payload; UTF-16 text may
    // grow by half on its way to UTF-8.
    FUZZ_CHECK(shape.nodes * 8 <= kMaxPlistExpansion);
    FUZZ_CHECK(shape.payload <= kMaxPlistExpansion + kMaxPlistExpansion / 2);
  }
  return 0;
}
