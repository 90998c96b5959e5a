// Checks that a property list is cheap enough to hand to libplist.
//
// libplist 2.2 (Debian 12) has no limit of its own: it frees and, for binary
// lists, parses by recursion, it expands a binary object every time it is
// referenced, and it decodes each XML entity by moving the rest of its text.
// Both checks run in linear time and little memory, and accept only lists
// whose tree stays within kMaxPlistNesting containers deep and, for binary
// lists, within kMaxPlistExpansion once shared objects are expanded, and
// within kMaxPlistNodes nodes (shared ones counted each time they are
// referenced); XML lists whose entities make libplist move more than
// kMaxXmlEntityWork bytes are refused. libplist spends about a microsecond
// on a node, so the node limit bounds its work on one list to a few
// milliseconds: a user's hundreds of bundles cannot make one scan slow.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::os::backend {

inline constexpr int kMaxPlistNesting = 128;
inline constexpr std::size_t kMaxPlistExpansion = 1 << 20;
// Room for hundreds of document types; real lists hold hundreds of nodes.
inline constexpr std::size_t kMaxPlistNodes = 4096;
inline constexpr std::size_t kMaxXmlEntityWork = 1 << 22;

// XML: also rejects the constructs on which libplist's tokenizer and a plain
// one could disagree (NUL bytes, internal DTD subsets, a '>' or terminator
// inside quotes), so the depth counted here is the depth libplist builds.
bool XmlPlistWithinLimits(std::string_view xml);

// Binary ("bplist00"): trailer, offset table and every reachable object are
// checked to lie in the file; reference cycles are rejected, and so are
// strings holding a NUL, which libplist would silently cut short.
bool BinaryPlistWithinLimits(std::string_view bplist);

}  // namespace platform::os::backend
