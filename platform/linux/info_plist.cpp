/*
 * Reads and parses a bundle's Info.plist. ReadInfoPlist opens the file relative to an open
 * Contents folder, checks its type, size and owner, reads it whole and passes the bytes to
 * ParseInfoPlist. ParseInfoPlist runs the XML or binary limit checks from plist_limits.h before
 * libplist sees the bytes, then takes two string keys from the root dictionary through
 * StringValue.
 */
#include "info_plist.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>

#include "app_bundle.h"
#include "plist_limits.h"
#include "system_call.h"
#include "unique_fd.h"

namespace platform::os::backend {

namespace {

struct PlistFree {
  void operator()(plist_t plist) const { plist_free(plist); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// Copies exactly the length libplist reports, not up to the first NUL.
std::optional<std::string> StringValue(plist_t dict, const char* key) {
  plist_t node = plist_dict_get_item(dict, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* value = plist_get_string_ptr(node, &length);
  if (value == nullptr) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(length));
}

}  // namespace

std::optional<BundleInfo> ParseInfoPlist(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > kMaxInfoPlistSize) return std::nullopt;
  // Input without the binary header is treated as XML.
  const bool binary = bytes.starts_with("bplist00");
  // Editors may put a UTF-8 byte-order mark before the XML; libplist does
  // not take one.
  std::string_view list = bytes;
  if (!binary && list.starts_with("\xEF\xBB\xBF")) list.remove_prefix(3);
  if (binary ? !BinaryPlistWithinLimits(list) : !XmlPlistWithinLimits(list)) return std::nullopt;

  // A std::string ends in NUL, which keeps the strncmp calls of libplist's
  // XML reader near the end of its input inside the buffer.
  plist_t parsed = nullptr;
  // This cast cannot truncate, since the size is at most kMaxInfoPlistSize (256 KiB).
  const auto size = static_cast<std::uint32_t>(list.size());
  if (binary) {
    plist_from_bin(list.data(), size, &parsed);
  } else {
    plist_from_xml(list.data(), size, &parsed);
  }
  // The owning pointer frees the parsed tree on every return below.
  const PlistPtr root(parsed);
  // A failed parse leaves `parsed` null, so a list libplist rejects also ends here.
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;

  auto identifier = StringValue(root.get(), "CFBundleIdentifier");
  if (!identifier || identifier->empty()) return std::nullopt;
  return BundleInfo{std::move(*identifier), StringValue(root.get(), "CFBundleExecutable")};
}

std::optional<BundleInfo> ReadInfoPlist(int contentsFd, uid_t owner) {
  const UniqueFd fd =
      OpenUnlessUnfit(contentsFd, "Info.plist", O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (!fd) return std::nullopt;
  struct stat status {};
  if (fstat(fd.get(), &status) != 0) ThrowSystemError("fstat");
  // O_NONBLOCK lets the open return even on a FIFO, and this check then refuses anything but a
  // regular file.
  if (!S_ISREG(status.st_mode) || status.st_size > static_cast<off_t>(kMaxInfoPlistSize)) {
    return std::nullopt;
  }
  if (!IsOwnedByUserOrRoot(status, owner)) return std::nullopt;

  // One byte more than fstat said, to notice a file that grows meanwhile.
  std::string bytes(static_cast<std::size_t>(status.st_size) + 1, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowSystemError("read");
    }
    filled += static_cast<std::size_t>(got);
  }
  // With st_size 100 the buffer holds 101 bytes, so reading all 101 means the file grew after
  // fstat.
  if (filled == bytes.size()) return std::nullopt;  // being rewritten
  bytes.resize(filled);
  return ParseInfoPlist(bytes);
}

}  // namespace platform::os::backend
