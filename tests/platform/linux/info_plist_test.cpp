// Reading Contents/Info.plist: every kind of file a hostile bundle may hold
// gives a bounded answer.
#include "info_plist.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <functional>

#include "plist_limits.h"
#include "support/backend_test_support.h"

namespace platform::os::backend {
namespace {

using backend_test::BinaryPlistWriter;
using backend_test::XmlInfoPlist;

// The identifier every accepted list in these cases must yield.
constexpr std::string_view kIdentifier = "com.pemdarix.Varnello";

// What libplist writes of `root` in binary; frees `root`.
std::string WrittenInBinary(plist_t root) {
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  // Copies the bytes out before plist_to_bin_free releases libplist's buffer.
  std::string result(bytes, length);
  plist_to_bin_free(bytes);
  plist_free(root);
  return result;
}

// The list libplist itself writes, to check we accept real binary lists.
std::string LibplistBinary(int extraKeys) {
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "CFBundleIdentifier", plist_new_string(std::string(kIdentifier).c_str()));
  for (int i = 0; i < extraKeys; ++i) {
    // extraKeys string entries named "Key0", "Key1" and so on; 40 of them make the "long
    // dictionary" case.
    plist_dict_set_item(root, ("Key" + std::to_string(i)).c_str(), plist_new_string("1.0"));
  }
  return WrittenInBinary(root);
}

// A binary list as libplist writes it with a long note: its offsets need 3 bytes.
std::string LibplistBinaryOver64KiB() {
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "CFBundleIdentifier", plist_new_string(std::string(kIdentifier).c_str()));
  // 70000 bytes push the offsets of later objects past 65535, beyond what 2 bytes hold.
  plist_dict_set_item(root, "Note", plist_new_string(std::string(70000, 'n').c_str()));
  plist_dict_set_item(root, "CFBundleExecutable", plist_new_string("Varnello"));
  return WrittenInBinary(root);
}

std::string Repeat(std::string_view text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// A dictionary with the identifier and "Deep": `levels` arrays one inside
// another, so the list is levels + 1 containers deep.
std::string XmlNested(int levels) {
  // Example: levels 2 gives "<array><array></array></array>" under the root dictionary, 3
  // containers deep.
  return XmlInfoPlist(kIdentifier, {},
                      "<key>Deep</key>" + Repeat("<array>", levels) + Repeat("</array>", levels));
}

std::string BinaryNested(int levels) {
  BinaryPlistWriter writer;
  const auto identifierKey = writer.String("CFBundleIdentifier");
  const auto identifier = writer.String(kIdentifier);
  const auto deepKey = writer.String("Deep");
  // `first` is the index the first array will take. Array i holds a reference to array i + 1, and
  // a closing empty array ends the chain; for levels 3, arrays first and first+1 point onward and
  // first+2 is empty.
  const std::size_t first = writer.count();
  for (int i = 0; i + 1 < levels; ++i) writer.Array({first + i + 1});
  writer.Array({});
  return writer.Write(writer.Dict({{identifierKey, identifier}, {deepKey, first}}));
}

// Nesting that libplist's reader sees, each level followed by a closing tag
// in a processing instruction that only a reader ignoring quotes would count.
std::string XmlDeepBehindQuotedCloses(int levels) {
  // About 34 bytes per level, so kMaxInfoPlistSize / 40 levels still fit within the size limit and
  // only a depth check can reject the list.
  return XmlInfoPlist(
      kIdentifier, {},
      "<key>Deep</key>" + Repeat("<array><?x a=\"?></array>\"?>", levels) + Repeat("</array>", levels));
}

// A document type as a real application declares one: three levels below
// the root dictionary.
std::string DocumentType(int number) {
  const std::string type = "com.pemdarix.varnello.document" + std::to_string(number);
  // The deepest path is root dictionary, CFBundleDocumentTypes array, this dictionary, and the
  // LSItemContentTypes array: 4 containers.
  return "<dict><key>CFBundleTypeName</key><string>Varnello Document " + std::to_string(number) +
         "</string><key>CFBundleTypeRole</key><string>Editor</string><key>LSHandlerRank</key>"
         "<string>Owner</string><key>CFBundleTypeIconFile</key><string>Document.icns</string>"
         "<key>LSItemContentTypes</key><array><string>" + type + "</string><string>" + type +
         ".package</string></array><key>CFBundleTypeExtensions</key><array><string>varn" +
         std::to_string(number) + "</string></array></dict>";
}

// The shape of a real parent's Info.plist, 4 containers deep: document types
// and URL types, each a dictionary holding arrays.
std::string XmlWithTypes(int documentTypes) {
  std::string types;
  for (int i = 0; i < documentTypes; ++i) types += DocumentType(i);
  return XmlInfoPlist(kIdentifier, "Varnello",
                      "<key>CFBundleShortVersionString</key><string>4.2</string>"
                      "<key>CFBundleDocumentTypes</key><array>" + types + "</array>"
                      "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLName</key>"
                      "<string>com.pemdarix.Varnello</string><key>CFBundleURLSchemes</key>"
                      "<array><string>varnello</string><string>varnello-open</string></array>"
                      "</dict></array><key>LSMinimumSystemVersion</key><string>11.0</string>");
}

// The same list as libplist writes it in binary.
std::string AsBinary(const std::string& xml) {
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
  return WrittenInBinary(root);
}

// An array holding one object `references` times: each is a node to libplist.
std::string BinarySharedReferences(std::size_t references) {
  BinaryPlistWriter writer;
  const auto key = writer.String("CFBundleIdentifier");
  const auto value = writer.String(kIdentifier);
  const auto bigKey = writer.String("Big");
  // The file holds this integer once, yet each reference becomes its own node when libplist builds
  // the tree.
  const auto shared = writer.Integer(1);
  return writer.Write(
      writer.Dict({{key, value}, {bigKey, writer.Array(std::vector<std::size_t>(references, shared))}}));
}

std::string PaddedTo(std::size_t size) {
  std::string xml = XmlInfoPlist(kIdentifier);
  // Spaces go before the closing tag, so the file is exactly `size` bytes; `size` must be at least
  // the unpadded length.
  xml.insert(xml.rfind("</plist>"), size - xml.size(), ' ');
  return xml;
}

struct ReadCase {
  const char* name;
  std::function<void(const std::string& contents)> setUp;
  // The identifier ReadInfoPlist must give, or nullopt when it must give nothing.
  std::optional<std::string_view> identifier;  // nullopt: not a bundle's list
};

void PrintTo(const ReadCase& value, std::ostream* out) { *out << value.name; }

void Write(const std::string& contents, const std::string& bytes) {
  backend_test::WriteFile(contents + "/Info.plist", bytes);
}

std::string Cut(std::string bytes) {
  // Keeps two thirds, e.g. 300 bytes become 200, losing the XML closing tags or the binary
  // trailer.
  bytes.resize(bytes.size() * 2 / 3);
  return bytes;
}

// Each case writes Contents/Info.plist, or something in its place, before ReadInfoPlist is called
// on the Contents folder.
const ReadCase kReadCases[] = {
    {"Xml", [](auto& c) { Write(c, XmlInfoPlist(kIdentifier)); }, kIdentifier},
    {"Binary", [](auto& c) { Write(c, LibplistBinary(0)); }, kIdentifier},
    {"BinaryWithLongDictionary", [](auto& c) { Write(c, LibplistBinary(40)); }, kIdentifier},
    {"BinaryOver64KiB", [](auto& c) { Write(c, LibplistBinaryOver64KiB()); }, kIdentifier},
    {"Missing", [](auto&) {}, std::nullopt},
    {"Empty", [](auto& c) { Write(c, ""); }, std::nullopt},
    {"Garbage",
     [](auto& c) {
       // Bytes that are neither an XML list nor a binary one.
       Write(c,
             "\x7f"
             "ELF\x02\x01 not a list at all");
     },
     std::nullopt},
    {"TruncatedXml", [](auto& c) { Write(c, Cut(XmlInfoPlist(kIdentifier))); }, std::nullopt},
    {"TruncatedBinary", [](auto& c) { Write(c, Cut(LibplistBinary(0))); }, std::nullopt},
    {"Fifo", [](auto& c) { ASSERT_EQ(mkfifo((c + "/Info.plist").c_str(), 0644), 0); }, std::nullopt},
    {"Folder", [](auto& c) { backend_test::MakeFolder(c + "/Info.plist"); }, std::nullopt},
    {"Symlink",
     [](auto& c) {
       backend_test::WriteFile(c + "/Real.plist", XmlInfoPlist(kIdentifier));
       // The target is a valid list, but the case expects no answer when Info.plist itself is a
       // symlink.
       backend_test::MakeSymlink("Real.plist", c + "/Info.plist");
     },
     std::nullopt},
    {"AtSizeLimit", [](auto& c) { Write(c, PaddedTo(kMaxInfoPlistSize)); }, kIdentifier},
    {"OverSizeLimit", [](auto& c) { Write(c, PaddedTo(kMaxInfoPlistSize + 1)); }, std::nullopt},
    {"XmlWithByteOrderMark", [](auto& c) { Write(c, "\xEF\xBB\xBF" + XmlInfoPlist(kIdentifier)); }, kIdentifier},
    // Real lists, deeper and larger than the sample's, well within the limits.
    {"XmlWithDocumentAndUrlTypes", [](auto& c) { Write(c, XmlWithTypes(3)); }, kIdentifier},
    {"BinaryWithDocumentAndUrlTypes", [](auto& c) { Write(c, AsBinary(XmlWithTypes(3))); }, kIdentifier},
    {"XmlWith200DocumentTypes", [](auto& c) { Write(c, XmlWithTypes(200)); }, kIdentifier},
    {"BinaryWith200DocumentTypes", [](auto& c) { Write(c, AsBinary(XmlWithTypes(200))); }, kIdentifier},
    {"XmlNested16Levels", [](auto& c) { Write(c, XmlNested(15)); }, kIdentifier},
    {"BinaryNested16Levels", [](auto& c) { Write(c, BinaryNested(15)); }, kIdentifier},
    {"XmlAtNestingLimit", [](auto& c) { Write(c, XmlNested(kMaxPlistNesting - 1)); }, kIdentifier},
    {"XmlOverNestingLimit", [](auto& c) { Write(c, XmlNested(kMaxPlistNesting)); }, std::nullopt},
    // As deep as the size limit lets a list be.
    {"XmlDeeplyNested", [](auto& c) { Write(c, XmlNested(kMaxInfoPlistSize / 16)); }, std::nullopt},
    {"XmlDeepBehindQuotedCloses",
     [](auto& c) { Write(c, XmlDeepBehindQuotedCloses(kMaxInfoPlistSize / 40)); }, std::nullopt},
    {"XmlNestingInComment",
     [](auto& c) {
       // The 7-byte tags, kept inside an XML comment, must not count as nesting, so the list is
       // accepted.
       Write(c, XmlInfoPlist(kIdentifier, {}, "<!--" + Repeat("<array>", kMaxInfoPlistSize / 8) + "-->"));
     },
     kIdentifier},
    {"BinaryAtNestingLimit", [](auto& c) { Write(c, BinaryNested(kMaxPlistNesting - 1)); }, kIdentifier},
    {"BinaryOverNestingLimit", [](auto& c) { Write(c, BinaryNested(kMaxPlistNesting)); }, std::nullopt},
    {"BinaryDeeplyNested", [](auto& c) { Write(c, BinaryNested(kMaxInfoPlistSize / 10)); }, std::nullopt},
    {"BinaryCycle",
     [](auto& c) {
       BinaryPlistWriter writer;
       const auto key = writer.String("CFBundleIdentifier");
       const auto value = writer.String(kIdentifier);
       const auto deepKey = writer.String("Deep");
       // Objects 0 to 2 already exist, so this array becomes object 3 and refers to itself.
       const auto loop = writer.Array({3});  // holds itself
       Write(c, writer.Write(writer.Dict({{key, value}, {deepKey, loop}})));
     },
     std::nullopt},
    {"BinarySharedObjectsExpandingExponentially",
     [](auto& c) {
       // 40 arrays, each holding the next twice: 2^40 nodes once expanded.
       BinaryPlistWriter writer;
       const auto key = writer.String("CFBundleIdentifier");
       const auto value = writer.String(kIdentifier);
       const auto deepKey = writer.String("Deep");
       const std::size_t first = writer.count();
       // Array first + i holds object first + i + 1 twice; object first + 40 is the "leaf" string.
       for (std::size_t i = 0; i < 40; ++i) writer.Array({first + i + 1, first + i + 1});
       writer.String("leaf");
       Write(c, writer.Write(writer.Dict({{key, value}, {deepKey, first}})));
     },
     std::nullopt},
    // Within the size and expansion limits, yet slow for libplist to build.
    {"BinaryArrayOf60000SharedReferences", [](auto& c) { Write(c, BinarySharedReferences(60000)); },
     std::nullopt},
    {"XmlArrayOf37000Elements",
     [](auto& c) {
       Write(c, XmlInfoPlist(kIdentifier, {}, "<key>Big</key><array>" + Repeat("<true/>", 37000) + "</array>"));
     },
     std::nullopt},
    {"BinaryReferenceOutOfRange",
     [](auto& c) {
       BinaryPlistWriter writer;
       const auto key = writer.String("CFBundleIdentifier");
       // Only the key and the dictionary exist, so reference 7 points past the last object.
       Write(c, writer.Write(writer.Dict({{key, 7}})));
     },
     std::nullopt},
    {"BinaryOffsetTableOutOfRange",
     [](auto& c) {
       std::string bytes = LibplistBinary(0);
       const std::size_t field = bytes.size() - 8;  // the trailer's offset table position
       // The trailer's last 8 bytes are a big-endian offset, so adding 1 to the final byte moves
       // the table's start by one byte.
       bytes[field + 7] = static_cast<char>(bytes[field + 7] + 1);
       Write(c, bytes);
     },
     std::nullopt},
    {"BinaryObjectOffsetOutOfRange",
     [](auto& c) {
       BinaryPlistWriter writer;
       const auto key = writer.String("CFBundleIdentifier");
       const auto value = writer.String(kIdentifier);
       std::string bytes = writer.Write(writer.Dict({{key, value}}));
       // Point the root's offset at the offset table itself.
       const std::size_t table = static_cast<unsigned char>(bytes[bytes.size() - 1]);
       // The root dictionary is object 2 and this writer's offsets take 4 bytes each, so its
       // entry's low byte sits at table + 11; the last byte of the file is the low byte of the
       // table's offset.
       bytes[table + 2 * 4 + 3] = static_cast<char>(table);
       Write(c, bytes);
     },
     std::nullopt},
    // libplist decodes each entity by moving the rest of the text: quadratic.
    {"XmlTextFullOfEntities",
     [](auto& c) {
       std::string text;
       // 40000 entities make 200000 bytes of text.
       for (int i = 0; i < 40000; ++i) text += "&amp;";
       Write(c, XmlInfoPlist(kIdentifier, std::nullopt, "<key>Note</key><string>" + text + "</string>"));
     },
     std::nullopt},
    // libplist would hand on only the text before the NUL.
    {"BinaryIdentifierWithNul",
     [](auto& c) {
       BinaryPlistWriter writer;
       const auto key = writer.String("CFBundleIdentifier");
       // The identifier's bytes go on past an embedded NUL, and the case expects the list to be
       // refused.
       const auto value = writer.String(std::string(kIdentifier) + std::string(1, '\0') + "Other");
       Write(c, writer.Write(writer.Dict({{key, value}})));
     },
     std::nullopt},
    {"BinaryExecutableWithNul",
     [](auto& c) {
       BinaryPlistWriter writer;
       const auto key = writer.String("CFBundleIdentifier");
       const auto value = writer.String(kIdentifier);
       const auto executableKey = writer.String("CFBundleExecutable");
       const auto executable = writer.String(std::string("Trap") + std::string(1, '\0') + "Varnello");
       Write(c, writer.Write(writer.Dict({{key, value}, {executableKey, executable}})));
     },
     std::nullopt},
    {"NonStringIdentifier",
     [](auto& c) {
       // No XML declaration; the identifier is an integer, not a string.
       Write(c, "<plist><dict><key>CFBundleIdentifier</key><integer>7</integer></dict></plist>");
     },
     std::nullopt},
    {"EmptyIdentifier", [](auto& c) { Write(c, XmlInfoPlist("")); }, std::nullopt},
    {"NoIdentifier", [](auto& c) { Write(c, "<plist><dict><key>A</key><true/></dict></plist>"); },
     std::nullopt},
    {"NotADictionary", [](auto& c) { Write(c, "<plist><array><string>x</string></array></plist>"); },
     std::nullopt},
};

class ReadInfoPlistTest : public testing::TestWithParam<ReadCase> {
 protected:
  backend_test::TempDir root_;
};

TEST_P(ReadInfoPlistTest, GivesTheIdentifierOfAFitListOnly) {
  const std::string contents = root_ / "Contents";
  backend_test::MakeFolder(contents);
  GetParam().setUp(contents);
  // A fatal assertion in setUp, such as a failed mkfifo, ends the test here.
  if (HasFatalFailure()) return;
  // O_PATH with O_DIRECTORY gives a handle to the folder alone, from which ReadInfoPlist finds
  // Info.plist.
  const int fd = open(contents.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto info = ReadInfoPlist(fd, geteuid());
  // Closed before the assertions, so an early return cannot leak it.
  close(fd);
  ASSERT_EQ(info.has_value(), GetParam().identifier.has_value());
  if (info) {
    EXPECT_EQ(info->identifier, *GetParam().identifier);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ReadInfoPlistTest, testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The checks themselves stay iterative and linear at any depth.
TEST(PlistLimitsTest, RejectDeepNestingOfAnySize) {
  // The checks are called directly, with no size limit in front of them; a recursive check would
  // exhaust the stack at a million levels.
  for (const int levels : {60000, 1000000}) {
    EXPECT_FALSE(XmlPlistWithinLimits(XmlNested(levels))) << levels;
    EXPECT_FALSE(BinaryPlistWithinLimits(BinaryNested(levels))) << levels;
  }
}

struct ExecutableCase {
  const char* name;
  std::string extra;  // XML added to the dictionary
  std::optional<std::string> executable;
};

void PrintTo(const ExecutableCase& value, std::ostream* out) { *out << value.name; }

class InfoPlistExecutableTest : public testing::TestWithParam<ExecutableCase> {};

TEST_P(InfoPlistExecutableTest, TakesOnlyAStringValue) {
  // Parses the XML text directly, bypassing the files; the cases expect only a string
  // CFBundleExecutable to be taken.
  const auto info = ParseInfoPlist(XmlInfoPlist(kIdentifier, {}, GetParam().extra));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->executable, GetParam().executable);
}

INSTANTIATE_TEST_SUITE_P(
    Values, InfoPlistExecutableTest,
    testing::Values(
        ExecutableCase{"String", "<key>CFBundleExecutable</key><string>Varnello</string>", "Varnello"},
        ExecutableCase{"Absent", "", std::nullopt},
        ExecutableCase{"Integer", "<key>CFBundleExecutable</key><integer>1</integer>", std::nullopt},
        ExecutableCase{"Array", "<key>CFBundleExecutable</key><array/>", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::os::backend
