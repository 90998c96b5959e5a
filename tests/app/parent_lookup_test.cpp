// The parent-bundle lookup over real directory trees.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "framework/application.h"
#include "support/app_instance.h"
#include "support/scripted_platform.h"
#include "support/temp_dir.h"

namespace {

using framework::FolderItem;
using runtime::Ref;
using testing_support::ScriptedPlatform;
using testing_support::TempDir;

// One directory tree, the helper executable inside it, and the lookup's expected answer.
struct Layout {
  const char* name;
  std::vector<std::string> folders;  // made under the temporary root
  std::vector<std::string> files;
  std::string executable;            // relative, or absolute when it starts with "/"
  std::optional<std::string> found;  // relative to the root; nullopt: nil
  std::vector<std::string> lastTests;  // the tests of the seventh ancestor that were asked
};

void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.name; }

// Each test gets a fresh temporary root.
class ParentLookupTest : public testing_support::AppInstanceTest, public testing::WithParamInterface<Layout> {
 protected:
  TempDir root;
};

TEST_P(ParentLookupTest, AcceptsOnlyAnAppFolderSevenLevelsUp) {
  const Layout& layout = GetParam();
  for (const auto& folder : layout.folders) root.Folder(folder);
  for (const auto& file : layout.files) root.File(file);
  // A relative executable is joined to the root; an absolute one is used as it stands, so the walk
  // can climb to the top of the file system.
  std::string executable = layout.executable.starts_with("/") ? layout.executable : root / layout.executable;

  ScriptedPlatform platform;
  // The lookup learns the executable only through the platform.
  platform.executableFile = [&] { return FolderItem::At(executable); };
  Ref<FolderItem> found = app::App::ParentAppFromHelperExecutable(AppObject());

  if (layout.found) {
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Path(), root / *layout.found);
  } else {
    EXPECT_FALSE(found);
  }
  // Only the checks on the seventh ancestor are compared, showing how far the chain Exists, then
  // IsFolder, then Name got before it stopped.
  EXPECT_EQ(testing_support::Only(platform.calls, {"Exists", "IsFolder", "Name"}), layout.lastTests);
  // The walk never climbs more than seven parents.
  EXPECT_LE(platform.CountOf("Parent"), 7);
}

// All three checks on the seventh ancestor were reached.
const std::vector<std::string> kAllTests{"Exists", "IsFolder", "Name"};

// For "P.app/a/b/c/H.app/d/e/E" the parents are e, d, H.app, c, b, a and then P.app, which is
// found. With one folder fewer, the seventh ancestor is the root, and with one more it is P.app's
// child; both fail on Name. Suffix matching ignores case and needs the dot, and ".app" alone
// matches. A missing ancestor stops after Exists, and a file stops after IsFolder. "/a/b/E" runs
// out of parents before seven, so no check is made.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ParentLookupTest,
    testing::Values(
        Layout{"HelperInsideParent", {"P.app/a/b/c/H.app/d/e"}, {"P.app/a/b/c/H.app/d/e/E"},
               "P.app/a/b/c/H.app/d/e/E", "P.app", kAllTests},
        Layout{"RealBundleNames", {"Varnello.app/Contents/Library/LoginItems/LoginHelper.app/Contents/MacOS"}, {},
               "Varnello.app/Contents/Library/LoginItems/LoginHelper.app/Contents/MacOS/LoginHelper", "Varnello.app",
               kAllTests},
        // The root's own name does not end in ".app".
        Layout{"OneFolderFewer", {"P.app/a/b/H.app/d/e"}, {}, "P.app/a/b/H.app/d/e/E", std::nullopt, kAllTests},
        Layout{"OneFolderMore", {"P.app/a/b/c/x/H.app/d/e"}, {}, "P.app/a/b/c/x/H.app/d/e/E", std::nullopt,
               kAllTests},
        Layout{"SeventhAncestorMissing", {}, {}, "P.app/a/b/c/H.app/d/e/E", std::nullopt, {"Exists"}},
        Layout{"FileNamedLikeABundle", {}, {"P.app"}, "P.app/a/b/c/H.app/d/e/E", std::nullopt,
               {"Exists", "IsFolder"}},
        Layout{"FolderNamedOnlyDotApp", {".app"}, {}, ".app/a/b/c/H.app/d/e/E", ".app", kAllTests},
        Layout{"NameShorterThanSuffix", {"app"}, {}, "app/a/b/c/H.app/d/e/E", std::nullopt, kAllTests},
        Layout{"UpperCaseSuffix", {"Varnello.APP"}, {}, "Varnello.APP/a/b/c/H.app/d/e/E", "Varnello.APP",
               kAllTests},
        Layout{"MixedCaseSuffix", {"Varnello.ApP"}, {}, "Varnello.ApP/a/b/c/H.app/d/e/E", "Varnello.ApP",
               kAllTests},
        Layout{"SuffixWithoutDot", {"Varnelloapp"}, {}, "Varnelloapp/a/b/c/H.app/d/e/E", std::nullopt,
               kAllTests},
        // The top folder's name is empty.
        Layout{"SeventhAncestorIsTheTop", {}, {}, "/a/b/c/d/e/f/E", std::nullopt, kAllTests},
        Layout{"WalkLeavesTheTop", {}, {}, "/a/b/E", std::nullopt, {}}),
    [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// A symlink named like a bundle that points to a folder passes IsFolder, and the result keeps the
// link's path rather than its target's.
TEST_F(ParentLookupTest, SymlinkedBundleCountsAsAFolder) {
  root.Folder("real/Varnello");
  std::filesystem::create_directory_symlink(root / "real/Varnello", root / "Varnello.app");
  ScriptedPlatform platform;
  platform.executableFile = [&] { return FolderItem::At(root / "Varnello.app/a/b/c/H.app/d/e/E"); };
  Ref<FolderItem> found = app::App::ParentAppFromHelperExecutable(AppObject());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Path(), root / "Varnello.app");
}

// A nil executable gives nil before any Parent call.
TEST_F(ParentLookupTest, UnknownExecutableGivesNilWithoutWalking) {
  ScriptedPlatform platform;
  platform.executableFile = [] { return Ref<FolderItem>(); };
  EXPECT_FALSE(app::App::ParentAppFromHelperExecutable(AppObject()));
  EXPECT_EQ(platform.CountOf("Parent"), 0);
}

class ParentLookupFailureTest : public testing_support::AppInstanceTest,
                                public testing::WithParamInterface<const char*> {};

// The named operation raises on its first call, the exception must propagate, and it must be the
// last call recorded, so nothing runs after it.
TEST_P(ParentLookupFailureTest, PassesTheExceptionOnAndStopsThere) {
  TempDir root;
  root.Folder("P.app/a/b/c/H.app/d/e");
  ScriptedPlatform platform;
  platform.executableFile = [&] { return FolderItem::At(root / "P.app/a/b/c/H.app/d/e/E"); };
  platform.RaiseOn(GetParam());
  EXPECT_THROW(app::App::ParentAppFromHelperExecutable(AppObject()), runtime::Raised);
  EXPECT_EQ(platform.calls.back(), GetParam());
}

// Each row is named by the operation that raises.
INSTANTIATE_TEST_SUITE_P(EachOperation, ParentLookupFailureTest,
                         testing::Values("GetAppObject", "RuntimeCheckCast", "ExecutableFile", "Parent", "Exists",
                                         "IsFolder", "Name", "Right"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// With no application object the lookup raises NilObjectException, and the live-object count is
// unchanged, so anything made before the failure was released.
TEST(ParentLookupWithoutApplicationObject, RaisesNilObjectException) {
  auto before = runtime::Object::LiveCount();
  try {
    app::App::ParentAppFromHelperExecutable(nullptr);
    FAIL() << "no exception";
  } catch (const runtime::Raised& raised) {
    EXPECT_EQ(raised.exception()->Class(), runtime::NilObjectExceptionClass());
  }
  EXPECT_EQ(runtime::Object::LiveCount(), before);
}

}  // namespace
