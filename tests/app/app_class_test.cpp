/*
 * Checks App's class record against fixed tables of the documented layout, and exercises
 * reflection on it through a ScriptedPlatform that logs each Platform call by name. Record tests
 * compare the base, vtable, method entries, properties, events, attribute and interface. Lookup
 * tests check that the record is built once and that the builder stores it in its cell before
 * filling it, through a fixed sequence of Platform calls. Instance tests use the fixture's
 * application object, and a parameterised suite checks which framework exception each malformed
 * reflective call raises.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "framework/application.h"
#include "runtime/reflection.h"
#include "support/app_instance.h"
#include "support/scripted_platform.h"

namespace {

using framework::ApplicationEvent;
using framework::DesktopApplication;
using framework::Position;
using platform::ClassRecord;
using runtime::Ref;
using runtime::Value;
using testing_support::AppInstanceTest;
using testing_support::LiveObjectsTest;
using testing_support::ScriptedPlatform;

// Throws instead of returning null, so a missing entry fails the test at the lookup and not at a
// null dereference; the signature is always passed, so overloaded names resolve.
const runtime::MethodEntry& Entry(const ClassRecord* cls, const char* name, const char* signature) {
  const runtime::MethodEntry* entry = runtime::FindMethod(cls, name, signature);
  if (!entry) throw std::runtime_error(std::string("no entry ") + name + signature);
  return *entry;
}

TEST(AppClassRecord, DescribesASubclassOfTheApplicationClass) {
  const ClassRecord* record = app::App::Lookup();
  EXPECT_EQ(record->base, DesktopApplication::Lookup());
  EXPECT_STREQ(record->name, "App");
  EXPECT_EQ(record->kind, 2u);
  // All three hooks are null, so when an App object is destroyed Object::Destroy finds nothing in
  // App's own record and moves on to the base's.
  EXPECT_EQ(record->initializer, nullptr);
  EXPECT_EQ(record->destructor, nullptr);
  EXPECT_EQ(record->finalizer, nullptr);
}

TEST(AppClassRecord, MethodTableIsTheBasesThenOpeningThenConstructor) {
  const ClassRecord* record = app::App::Lookup();
  const ClassRecord* base = DesktopApplication::Lookup();
  // 23 slots: the base's 21 carried over unchanged, then one each for Event_Opening and
  // Constructor.
  ASSERT_EQ(record->vtableSlots, 23);
  for (int slot = 0; slot < 21; ++slot) EXPECT_EQ(record->vtable[slot], base->vtable[slot]) << slot;
  EXPECT_EQ(record->vtable[21], Entry(record, "Event_Opening", "%%").function);
  EXPECT_EQ(record->vtable[22], Entry(record, "Constructor", "%%").function);
}

// App's method entries as the class is documented: name, signature text,
// flags, and slot (-1: none).
struct ExpectedMethod {
  const char* name;
  const char* signature;
  std::uint32_t flags;
  std::int32_t slot;
};
// Row i is compared with entry i, so order matters; the 31 rows with flags 257 take vtable slots 0
// to 22 in order, and the rows with flags 64 or 3 have slot -1.
constexpr ExpectedMethod kExpectedMethods[] = {
    {"AddTrayItem", "%b%o<DesktopTrayItem>", 257, 0},
    {"AddTrayItem", "%b%o<TrayItem>", 257, 1},
    {"DoEvents", "%%i8", 257, 2},
    {"HideTooltip", "%%", 257, 3},
    {"NewDocument", "%%", 257, 4},
    {"OpenDocument", "%%o<FolderItem>", 257, 5},
    {"RefreshMenuBar", "%%", 257, 6},
    {"RemoveTrayItem", "%%o<DesktopTrayItem>", 257, 7},
    {"RemoveTrayItem", "%%o<TrayItem>", 257, 8},
    {"ShowTooltip", "%%si8i8b", 257, 9},
    {"Window", "%o<DesktopWindow>%i8", 257, 10},
    {"WindowAt", "%o<DesktopWindow>%i8", 257, 11},
    {"WindowCount", "%i8%", 257, 12},
    {"Windows", "%o<Iterable>%", 257, 13},
    {"_AddMenuHandler", "%%sp", 257, 14},
    {"_AddPollableObject", "%%o<_Pollable>", 257, 15},
    {"_CallFunctionWithExceptionHandling", "%%p", 64, -1},
    {"_DependencyList", "%%", 257, 16},
    {"_DoSingleEvent", "%%b", 257, 17},
    {"_EnableDarkModeSupport", "%%", 3, -1},
    {"_MacOSNotificationReceived", "%%spp", 64, -1},
    {"_RemovePollableObject", "%%o<_Pollable>", 257, 18},
    {"_SanityCheckWDDM", "%%", 257, 19},
    {"_SetSupportsHiDPI", "%%b", 3, -1},
    {"_x_SetVersionData", "%%i8i8i8i8i8sss", 257, 20},
    {"__Exit", "%%", 64, -1},
    {"__Init", "%%", 64, -1},
    {"Event_Opening", "%%", 257, 21},
    {"IsEventImplemented", "%b%s", 64, -1},
    {"ParentAppFromHelperExecutable", "%o<FolderItem>%", 64, -1},
    {"Constructor", "%%", 257, 22},
};

TEST(AppClassRecord, MethodEntriesAreTheDocumentedOnes) {
  const ClassRecord* record = app::App::Lookup();
  ASSERT_EQ(record->methods.size(), std::size(kExpectedMethods));
  for (std::size_t i = 0; i < record->methods.size(); ++i) {
    const runtime::MethodEntry& entry = record->methods[i];
    const ExpectedMethod& expected = kExpectedMethods[i];
    SCOPED_TRACE(std::to_string(i) + " " + expected.name + expected.signature);
    EXPECT_STREQ(entry.name, expected.name);
    EXPECT_STREQ(entry.signature, expected.signature);
    EXPECT_EQ(entry.flags, expected.flags);
    EXPECT_EQ(entry.slot, expected.slot);
    EXPECT_EQ(entry.attributeCount, 0u);
    ASSERT_NE(entry.function, nullptr);
    ASSERT_NE(entry.invoker, nullptr);
    // Only slotted entries are cross-checked against the vtable, since slot -1 has no cell to
    // compare.
    if (entry.slot >= 0) {
      EXPECT_EQ(record->vtable[entry.slot], entry.function);
    }
  }
  // ListMethods drops hidden entries, so getting all 31 back shows that no method entry carries
  // the hidden flag, underscore names included.
  EXPECT_EQ(runtime::ListMethods(record).size(), 31u);
}

// The base's properties, which App's record stands for: name, hidden or not.
struct ExpectedProperty {
  const char* name;
  bool hidden;
};
// The hidden properties are exactly those whose names begin with an underscore, and the rows are
// in record order.
constexpr ExpectedProperty kExpectedProperties[] = {
    {"AllowAutoQuit", false},     {"AllowHiDPI", false},         {"BugVersion", false},
    {"Copyright", false},         {"Description", false},        {"DockItem", false},
    {"ExecutableFile", false},    {"LastWindowIndex", false},    {"MajorVersion", false},
    {"MDIWindow", false},         {"MenuBar", false},            {"MinorVersion", false},
    {"MouseCursor", false},       {"NonReleaseVersion", false},  {"ProcessID", false},
    {"RegionCode", false},        {"StageCode", false},          {"Version", false},
    {"_CurrentEventTime", true},  {"_x_mBugVersion", true},      {"_x_mLongVersion", true},
    {"_x_mMajorVersion", true},   {"_x_mMinorVersion", true},    {"_x_mNonReleaseVersion", true},
    {"_x_mPackageInfo", true},    {"_x_mRegionCode", true},      {"_x_mShortVersion", true},
    {"_x_mStageCode", true},
};

TEST(AppClassRecord, PropertyEntriesAreTheBases) {
  const ClassRecord* record = app::App::Lookup();
  ASSERT_EQ(record->properties.size(), std::size(kExpectedProperties));
  for (std::size_t i = 0; i < record->properties.size(); ++i) {
    SCOPED_TRACE(kExpectedProperties[i].name);
    EXPECT_STREQ(record->properties[i].name, kExpectedProperties[i].name);
    // Properties mark hiddenness with the same method_flag::kHidden bit that ListMethods filters
    // methods on.
    EXPECT_EQ((record->properties[i].flags & runtime::method_flag::kHidden) != 0, kExpectedProperties[i].hidden);
  }
}

TEST(AppClassRecord, OnlyOpeningHasAHandler) {
  const ClassRecord* record = app::App::Lookup();
  // The 11 events are in kApplicationEventNames order, so index i is the event whose Position is
  // i.
  ASSERT_EQ(record->events.size(), 11u);
  for (std::size_t i = 0; i < record->events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(record->events[i].name, framework::kApplicationEventNames[i]);
    if (i == Position(ApplicationEvent::kOpening))
      EXPECT_EQ(reinterpret_cast<runtime::Function>(record->events[i].handler),
                Entry(record, "Event_Opening", "%%").function);
    else
      EXPECT_EQ(record->events[i].handler, nullptr);
  }
  // Besides the raw table, the run time's own handler lookup is asked about two events that App
  // does not handle.
  EXPECT_EQ(runtime::EventHandler(record, Position(ApplicationEvent::kUnhandledException)), nullptr);
  EXPECT_EQ(runtime::EventHandler(record, Position(ApplicationEvent::kAppearanceChanged)), nullptr);
}

TEST(AppClassRecord, OneDefaultEventAttribute) {
  const ClassRecord* record = app::App::Lookup();
  // The single attribute names Opening as the default event, the one event App handles.
  ASSERT_EQ(record->attributes.size(), 1u);
  EXPECT_STREQ(record->attributes[0].name, "DefaultEvent");
  EXPECT_STREQ(record->attributes[0].value, "Opening");
  EXPECT_EQ(record->attributes[0].hasValue, 1);
}

TEST(AppClassRecord, NotificationInterfaceIsTheBasesImplementation) {
  const ClassRecord* record = app::App::Lookup();
  ASSERT_EQ(record->interfaces.size(), 1u);
  const runtime::InterfaceEntry& entry = record->interfaces[0];
  EXPECT_EQ(entry.interface, framework::NotifyInterfaceLookup());
  EXPECT_STREQ(entry.interface->name, "_MacOSDistributedNotifications.iNotify");
  EXPECT_EQ(entry.interface->kind, 1u);
  EXPECT_EQ(entry.interface->base, nullptr);
  ASSERT_EQ(entry.interface->methods.size(), 1u);
  EXPECT_STREQ(entry.interface->methods[0].signature, "%%spp");
  ASSERT_EQ(entry.methodCount, 1);
  // App adds no implementation of its own: its interface slot holds the base's
  // _MacOSNotificationReceived, the same pointer as the base's own interface entry.
  EXPECT_EQ(entry.methods[0], Entry(DesktopApplication::Lookup(), "_MacOSNotificationReceived", "%%spp").function);
  EXPECT_EQ(entry.methods[0], DesktopApplication::Lookup()->interfaces[0].methods[0]);
}

TEST(AppClassRecord, OneInvokerPerSignatureAndKind) {
  const ClassRecord* record = app::App::Lookup();
  // Entries with the same signature and kind share one invoker, as HideTooltip and Constructor do,
  // while _EnableDarkModeSupport has the same "%%" signature but flags 3 and gets a different
  // invoker.
  EXPECT_EQ(Entry(record, "HideTooltip", "%%").invoker, Entry(record, "Constructor", "%%").invoker);
  EXPECT_EQ(Entry(record, "Window", "%o<DesktopWindow>%i8").invoker,
            Entry(record, "WindowAt", "%o<DesktopWindow>%i8").invoker);
  EXPECT_NE(Entry(record, "HideTooltip", "%%").invoker, Entry(record, "_EnableDarkModeSupport", "%%").invoker);
}

TEST(AppClassLookup, BuildsOnceThenReturnsTheSameRecord) {
  const ClassRecord* first = app::App::Lookup();
  // The scripted platform is created only after the first Lookup, so the record already exists,
  // and zero RuntimeNewClass calls afterwards show that neither Lookup nor ClassTableInit builds
  // it again.
  ScriptedPlatform platform;
  EXPECT_EQ(app::App::Lookup(), first);
  app::App::ClassTableInit();
  EXPECT_EQ(app::App::Lookup(), first);
  EXPECT_EQ(platform.CountOf("RuntimeNewClass"), 0);
}

TEST(AppClassLookup, BuilderStoresTheRecordBeforeFillingIt) {
  ScriptedPlatform platform;
  const ClassRecord* cell = nullptr;
  bool cellHeldUnfilledRecord = false;
  // Sampled once, on the first RuntimeNewVtable: the cell must already point at a record that has
  // no vtable and a blank first method entry, which shows the record is stored before it is
  // filled.
  platform.onCall = [&](const std::string& operation) {
    if (operation == "RuntimeNewVtable" && !cellHeldUnfilledRecord)
      cellHeldUnfilledRecord = cell && !cell->vtable && !cell->methods[0].name;
  };
  app::App::BuildClassRecord(cell);
  EXPECT_TRUE(cellHeldUnfilledRecord);
  ASSERT_NE(cell, nullptr);
  EXPECT_STREQ(cell->name, "App");

  // Expected order: the base lookup, the class allocation, the vtable, one attribute table for
  // each of the 31 method entries, then the interface lookup and a second vtable.
  std::vector<std::string> expected{"DesktopApplicationLookup", "RuntimeNewClass", "RuntimeNewVtable"};
  expected.insert(expected.end(), 31, "RuntimeAllocateAttributeTable");
  expected.insert(expected.end(), {"NotifyInterfaceLookup", "RuntimeNewVtable"});
  EXPECT_EQ(platform.calls, expected);

  // A record built before: nothing is built again.
  const ClassRecord* built = cell;
  platform.calls.clear();
  // A non-null cell counts as already built: the builder makes no Platform call and leaves the
  // pointer unchanged.
  app::App::BuildClassRecord(cell);
  EXPECT_EQ(cell, built);
  EXPECT_TRUE(platform.calls.empty());
}

TEST_F(AppInstanceTest, AccessorYieldsTheApplicationObjectWithoutCreatingOne) {
  ScriptedPlatform platform;
  // Each App() call reaches the existing application object through GetAppObject and a checked
  // cast, and no RuntimeNewObject appears in the log.
  auto first = app::App();
  auto second = app::App();
  EXPECT_EQ(first.get(), AppObject());
  EXPECT_EQ(second.get(), AppObject());
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"GetAppObject", "RuntimeCheckCast", "GetAppObject",
                                                      "RuntimeCheckCast"}));
}

TEST_F(AppInstanceTest, IsEventImplementedAsksTheRunTimeAboutApp) {
  ScriptedPlatform platform;
  const ClassRecord* record = app::App::Lookup();
  auto ask = [&](const char* event) {
    Value name(runtime::String::From(event));
    // No signature is needed because IsEventImplemented has only one entry.
    Value answer = runtime::CallMethod(record, AppObject(), "IsEventImplemented", {&name, 1});
    return *answer.AsBoolean();
  };
  EXPECT_TRUE(ask("Opening"));
  EXPECT_FALSE(ask("UnhandledException"));
  EXPECT_FALSE(ask("NoSuchEvent"));
  // The logged query carries App as the class name, the event name and true for the user argument.
  EXPECT_EQ(platform.calls.front(), "RuntimeIsEventHandled(App,Opening,true)");
}

TEST_F(AppInstanceTest, ReflectionCallsBaseMethodsThroughTheirInvokers) {
  const ClassRecord* record = app::App::Lookup();
  auto count = runtime::CallMethod(record, AppObject(), "WindowCount", {});
  EXPECT_EQ(*count.AsInteger(), 0);

  Value tray(runtime::New<framework::TrayItem>());
  // AddTrayItem is overloaded, so the signature must be named; the call returns false for the new
  // TrayItem.
  auto added = runtime::CallMethod(record, AppObject(), "AddTrayItem", {&tray, 1}, "%b%o<TrayItem>");
  EXPECT_FALSE(*added.AsBoolean());

  Value on(true);
  // The effect is read back from the class-wide setting on DesktopApplication, not from any
  // object.
  runtime::CallMethod(record, nullptr, "_SetSupportsHiDPI", {&on, 1});  // shared: no target
  EXPECT_TRUE(DesktopApplication::SupportsHiDPI());

  // Eight values in the order of the "%%i8i8i8i8i8sss" signature: five integers, then three
  // strings; the first, 7, becomes MajorVersion and the fifth, 2, becomes StageCode.
  std::vector<Value> version{Value(7), Value(8), Value(9), Value(1), Value(2), Value(runtime::String::From("L")),
                             Value(runtime::String::From("S")), Value(runtime::String::From("P"))};
  runtime::CallMethod(record, AppObject(), "_x_SetVersionData", version);
  EXPECT_EQ(*runtime::GetProperty(AppObject(), "MajorVersion").AsInteger(), 7);
  EXPECT_EQ(*runtime::GetProperty(AppObject(), "StageCode").AsInteger(), 2);
}

// Whom a reflective call is made on.
enum class Target { kApplicationObject, kNil, kFolderItem };

// One malformed reflective call and the name of the exception class it must raise; a null
// signature means none is passed.
struct BadCall {
  const char* name;
  const char* method;
  const char* signature;
  Target target;
  std::vector<Value> arguments;
  const char* exceptionClass;
};

// Prints only the case name, so gtest output for a parameter that holds Values stays readable.
void PrintTo(const BadCall& call, std::ostream* os) { *os << call.name; }

class ReflectionErrorTest : public AppInstanceTest, public testing::WithParamInterface<BadCall> {};

TEST_P(ReflectionErrorTest, RaisesAFrameworkException) {
  const BadCall& call = GetParam();
  // A FolderItem gives a target that is not an App, for the class-mismatch case.
  Ref<runtime::Object> folder = framework::FolderItem::At("/tmp");
  runtime::Object* target = call.target == Target::kApplicationObject ? AppObject()
                            : call.target == Target::kFolderItem      ? folder.get()
                                                                      : nullptr;
  try {
    runtime::CallMethod(app::App::Lookup(), target, call.method, call.arguments,
                        call.signature ? std::optional<std::string_view>(call.signature) : std::nullopt);
    // Reached only if CallMethod returned normally.
    FAIL() << "no exception";
  } catch (const runtime::Raised& raised) {
    // The exception is identified by the name in its class record, for example
    // "NilObjectException".
    EXPECT_STREQ(raised.exception()->Class()->name, call.exceptionClass);
  }
}

// Arguments that are well-formed for _x_SetVersionData, so in that case the target is the only
// fault.
std::vector<Value> VersionArguments() {
  return {Value(1), Value(0), Value(0), Value(0), Value(3), Value(runtime::String::From("")),
          Value(runtime::String::From("1.0")), Value(runtime::String::From(""))};
}

// A nil target raises NilObjectException after CallMethod's own checks, which let a null self
// through, and ConstructorOnNil shows that Constructor needs an object; wrong argument counts
// raise InvalidArgumentException and wrong argument types TypeMismatchException, while
// OverloadWithoutSignature fails before its empty argument is looked at.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReflectionErrorTest,
    testing::Values(
        BadCall{"InstanceMethodOnNil", "WindowCount", nullptr, Target::kNil, {}, "NilObjectException"},
        BadCall{"ConstructorOnNil", "Constructor", nullptr, Target::kNil, {}, "NilObjectException"},
        BadCall{"InstanceMethodOnAnotherClass", "_x_SetVersionData", nullptr, Target::kFolderItem,
                VersionArguments(), "TypeMismatchException"},
        BadCall{"OneArgumentTooMany", "WindowCount", nullptr, Target::kApplicationObject, {Value(1)},
                "InvalidArgumentException"},
        BadCall{"OneArgumentTooFew", "DoEvents", nullptr, Target::kApplicationObject, {},
                "InvalidArgumentException"},
        BadCall{"BooleanForInteger", "DoEvents", nullptr, Target::kApplicationObject, {Value(true)},
                "TypeMismatchException"},
        BadCall{"IntegerForBooleanOfSharedMethod", "_SetSupportsHiDPI", nullptr, Target::kNil, {Value(1)},
                "TypeMismatchException"},
        BadCall{"IntegerForString", "IsEventImplemented", nullptr, Target::kApplicationObject, {Value(5)},
                "TypeMismatchException"},
        BadCall{"ObjectOfAnotherClass", "AddTrayItem", "%b%o<TrayItem>", Target::kApplicationObject,
                {Value(runtime::New<framework::DesktopTrayItem>())}, "TypeMismatchException"},
        BadCall{"OverloadWithoutSignature", "AddTrayItem", nullptr, Target::kApplicationObject, {Value()},
                "InvalidArgumentException"},
        BadCall{"NoSuchMethod", "NoSuchMethod", nullptr, Target::kApplicationObject, {},
                "InvalidArgumentException"}),
    [](const testing::TestParamInfo<BadCall>& info) { return std::string(info.param.name); });

}  // namespace
