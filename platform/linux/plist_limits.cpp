#include "plist_limits.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::os::backend {

namespace {

constexpr std::string_view::size_type npos = std::string_view::npos;

// A tokenizer that skips quoted text and one that does not end a markup
// construct at the same place exactly when its quotes come in pairs.
bool QuotesPaired(std::string_view markup) { return std::count(markup.begin(), markup.end(), '"') % 2 == 0; }

bool IsContainer(std::string_view tag) { return tag == "dict" || tag == "array"; }

}  // namespace

bool XmlPlistWithinLimits(std::string_view xml) {
  // libplist copies tag names with strncpy: a NUL would cut them short.
  if (xml.find('\0') != npos) return false;

  int depth = 0;
  std::size_t elements = 0;
  std::uint64_t entityWork = 0;
  for (std::size_t text = 0, at = xml.find('<'); at != npos; text = at, at = xml.find('<', at)) {
    // The text since the markup before: libplist decodes each entity in it
    // by moving the rest of the text, quadratic in a long text full of them.
    const std::string_view run = xml.substr(text, at - text);
    entityWork += static_cast<std::uint64_t>(std::count(run.begin(), run.end(), '&')) * run.size();
    if (entityWork > kMaxXmlEntityWork) return false;

    const std::string_view rest = xml.substr(at);
    if (rest.starts_with("<!--") || rest.starts_with("<![CDATA[")) {
      const bool comment = rest[2] == '-';
      const auto end = xml.find(comment ? "-->" : "]]>", at + (comment ? 4 : 9));
      if (end == npos) return false;
      at = end + 3;
      continue;
    }
    if (rest.starts_with("<?")) {
      const auto end = xml.find("?>", at + 1);
      if (end == npos || !QuotesPaired(xml.substr(at, end - at))) return false;
      at = end + 2;
      continue;
    }
    const auto end = xml.find('>', at);
    if (end == npos) return false;
    const std::string_view markup = xml.substr(at + 1, end - at - 1);
    if (markup.find('<') != npos || !QuotesPaired(markup)) return false;
    at = end + 1;

    if (markup.starts_with('!')) {
      // Only a DOCTYPE without an internal subset: libplist versions differ
      // in how they skip one.
      if (!markup.starts_with("!DOCTYPE") || markup.find('[') != npos) return false;
      continue;
    }
    const bool closing = markup.starts_with('/');
    if (!closing && ++elements > kMaxPlistNodes) return false;
    std::string_view tag = markup.substr(closing ? 1 : 0);
    tag = tag.substr(0, tag.find_first_of(" \t\r\n/"));
    if (!IsContainer(tag)) continue;
    if (closing) {
      if (--depth < 0) return false;
    } else if (!markup.ends_with('/') && ++depth > kMaxPlistNesting) {
      return false;
    }
  }
  return true;
}

namespace {

std::uint64_t ReadBigEndian(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

bool IsIntegerSize(std::uint64_t size) { return size == 1 || size == 2 || size == 4 || size == 8; }

constexpr std::size_t kTrailerSize = 32;
constexpr std::size_t kHeaderSize = 8;  // "bplist00"
constexpr std::uint64_t kNodeCost = 8;  // what a node costs besides its bytes

struct Object {
  bool container = false;
  std::uint64_t bytes = 0;     // payload libplist copies
  std::size_t references = 0;  // offset of the first object reference
  std::uint64_t referenceCount = 0;
};

class BinaryPlist {
 public:
  explicit BinaryPlist(std::string_view data) : data_(data) {}

  bool ReadTrailer() {
    if (data_.size() < kHeaderSize + 1 + kTrailerSize || !data_.starts_with("bplist00")) return false;
    const std::size_t trailer = data_.size() - kTrailerSize;
    offsetSize_ = ReadBigEndian(data_, trailer + 6, 1);
    referenceSize_ = ReadBigEndian(data_, trailer + 7, 1);
    objectCount_ = ReadBigEndian(data_, trailer + 8, 8);
    root_ = ReadBigEndian(data_, trailer + 16, 8);
    const std::uint64_t table = ReadBigEndian(data_, trailer + 24, 8);
    // Writers use as few bytes as the largest value needs: an offset past
    // 64 KiB takes 3. libplist reads any size up to 8.
    if (offsetSize_ < 1 || offsetSize_ > 8 || referenceSize_ < 1 || referenceSize_ > 8) return false;
    if (objectCount_ == 0 || root_ >= objectCount_) return false;
    if (table <= kHeaderSize || table > trailer) return false;
    if (objectCount_ > (trailer - table) / offsetSize_) return false;
    table_ = static_cast<std::size_t>(table);
    return true;
  }

  std::uint64_t objectCount() const { return objectCount_; }
  std::uint64_t root() const { return root_; }

  std::uint64_t Reference(const Object& object, std::uint64_t i) const {
    return ReadBigEndian(data_, object.references + i * referenceSize_, referenceSize_);
  }

  std::optional<Object> Read(std::uint64_t index) const {
    const std::uint64_t offset = ReadBigEndian(data_, table_ + index * offsetSize_, offsetSize_);
    if (offset < kHeaderSize || offset >= table_) return std::nullopt;
    std::size_t at = static_cast<std::size_t>(offset);
    const auto marker = static_cast<unsigned char>(data_[at++]);
    const unsigned type = marker >> 4;
    const unsigned info = marker & 0xF;
    const auto fits = [&](std::uint64_t size) { return size <= table_ - at; };

    Object object;
    switch (type) {
      case 0x0:  // null, false, true
        if (info != 0x0 && info != 0x8 && info != 0x9) return std::nullopt;
        return object;
      case 0x1:  // integer of 1, 2, 4, 8 or 16 bytes
      case 0x2:  // real of 4 or 8 bytes
      case 0x3:  // date, 8 bytes
        if ((type == 0x1 && info > 4) || (type == 0x2 && info != 2 && info != 3) ||
            (type == 0x3 && info != 3)) {
          return std::nullopt;
        }
        object.bytes = std::uint64_t{1} << info;
        return fits(object.bytes) ? std::optional(object) : std::nullopt;
      case 0x8:  // UID
        object.bytes = info + 1;
        return fits(object.bytes) ? std::optional(object) : std::nullopt;
      case 0x4:  // data
      case 0x5:  // ASCII string
      case 0x6:  // UTF-16 string
      case 0xA:  // array
      case 0xC:  // set, read as an array
      case 0xD:  // dictionary: keys, then values
        break;
      default:
        return std::nullopt;
    }

    std::uint64_t count = info;
    if (info == 0xF) {
      if (!fits(1)) return std::nullopt;
      const auto sizeMarker = static_cast<unsigned char>(data_[at++]);
      const std::uint64_t size = std::uint64_t{1} << (sizeMarker & 0xF);
      if (sizeMarker >> 4 != 0x1 || !IsIntegerSize(size) || !fits(size)) return std::nullopt;
      count = ReadBigEndian(data_, at, static_cast<std::size_t>(size));
      at += static_cast<std::size_t>(size);
    }
    object.container = type >= 0xA;
    const std::uint64_t unit = type == 0x4 || type == 0x5 ? 1
                               : type == 0x6              ? 2
                               : type == 0xD              ? 2 * referenceSize_
                                                          : referenceSize_;
    if (count > (table_ - at) / unit) return std::nullopt;
    if (object.container) {
      object.references = at;
      object.referenceCount = type == 0xD ? 2 * count : count;
    } else {
      object.bytes = count * unit;
      // libplist ends a string at its first NUL: the text it hands on would
      // not be the text stored, so such a list is refused.
      const std::string_view text = data_.substr(at, static_cast<std::size_t>(object.bytes));
      if (type == 0x5 && text.find('\0') != std::string_view::npos) return std::nullopt;
      if (type == 0x6) {
        for (std::size_t unitAt = 0; unitAt < text.size(); unitAt += 2)
          if (text[unitAt] == '\0' && text[unitAt + 1] == '\0') return std::nullopt;
      }
    }
    return object;
  }

 private:
  std::string_view data_;
  std::uint64_t offsetSize_ = 0;
  std::uint64_t referenceSize_ = 0;
  std::uint64_t objectCount_ = 0;
  std::uint64_t root_ = 0;
  std::size_t table_ = 0;
};

}  // namespace

bool BinaryPlistWithinLimits(std::string_view bytes) {
  BinaryPlist plist(bytes);
  if (!plist.ReadTrailer()) return false;

  // Depth-first over the object graph, each object read once; a shared
  // object adds its whole expanded cost every time it is referenced, since
  // libplist builds a copy for each reference.
  enum : std::uint8_t { kUnseen, kOpen, kDone };
  struct Summary {
    std::uint32_t cost = 0;
    std::uint16_t nodes = 0;  // once expanded
    std::uint8_t height = 0;  // containers on the longest path down
    std::uint8_t state = kUnseen;
  };
  static_assert(kMaxPlistNesting <= UINT8_MAX && kMaxPlistExpansion <= UINT32_MAX &&
                kMaxPlistNodes <= UINT16_MAX);
  std::vector<Summary> summaries(static_cast<std::size_t>(plist.objectCount()));

  struct Frame {
    std::uint64_t index;
    Object object;
    std::uint64_t next;
    std::uint64_t cost;
    std::uint64_t nodes;
    unsigned height;
  };
  std::array<Frame, kMaxPlistNesting> stack;
  std::size_t top = 0;

  // Adds a finished child to the frame on top; false when that breaks a limit.
  const auto absorb = [&](const Summary& child) {
    Frame& parent = stack[top - 1];
    parent.cost += child.cost;
    parent.nodes += child.nodes;
    parent.height = std::max(parent.height, child.height + 1u);
    return parent.cost <= kMaxPlistExpansion && parent.nodes <= kMaxPlistNodes &&
           parent.height <= kMaxPlistNesting;
  };
  // Starts on an object: a leaf is finished at once, a container is pushed.
  const auto enter = [&](std::uint64_t index) {
    Summary& summary = summaries[static_cast<std::size_t>(index)];
    if (summary.state == kOpen) return false;  // a cycle
    if (summary.state == kDone) return top == 0 || absorb(summary);
    const auto object = plist.Read(index);
    if (!object) return false;
    if (object->container) {
      if (top == stack.size()) return false;
      summary.state = kOpen;
      stack[top++] = Frame{index, *object, 0, kNodeCost, 1, 1};
      return true;
    }
    if (object->bytes > kMaxPlistExpansion) return false;
    summary = {static_cast<std::uint32_t>(kNodeCost + object->bytes), 1, 0, kDone};
    return top == 0 || absorb(summary);
  };

  if (!enter(plist.root())) return false;
  while (top > 0) {
    Frame& frame = stack[top - 1];
    if (frame.next < frame.object.referenceCount) {
      const std::uint64_t child = plist.Reference(frame.object, frame.next++);
      if (child >= plist.objectCount() || !enter(child)) return false;
      continue;
    }
    Summary& summary = summaries[static_cast<std::size_t>(frame.index)];
    summary = {static_cast<std::uint32_t>(frame.cost), static_cast<std::uint16_t>(frame.nodes),
               static_cast<std::uint8_t>(frame.height), kDone};
    if (--top > 0 && !absorb(summary)) return false;
  }
  return summaries[static_cast<std::size_t>(plist.root())].cost <= kMaxPlistExpansion;
}

}  // namespace platform::os::backend
