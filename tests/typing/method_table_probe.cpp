// One misuse of a method table per PROBE value; 0 is the correct use of
// each. Only PROBE 0 may compile.
#include "app/app.h"
#include "app/class_table.h"

namespace {

using app::App;
using framework::DesktopApplication;
using runtime::Object;
using runtime::String;
namespace table = app::class_table;

[[maybe_unused]] void Use(Object* instance, String* text) {
#if PROBE == 0
  runtime::CallVirtual<table::kMethods, &App::Constructor>(instance);
  runtime::CallVirtual<table::kMethods, &DesktopApplication::_x_SetVersionData>(instance, 1, 0, 0, 0, 3, text,
                                                                                 text, text);
  constexpr auto entry = runtime::InstanceMethod<&App::Constructor, "%%", 257>("Constructor");
  constexpr auto handler = runtime::EventHandlerOf<&App::Event_Opening>();
  static_cast<void>(entry);
  static_cast<void>(handler);
#elif PROBE == 1  // a String where the stage code goes
  runtime::CallVirtual<table::kMethods, &DesktopApplication::_x_SetVersionData>(instance, 1, 0, 0, 0, text, text,
                                                                                 text, text);
#elif PROBE == 2  // the package information left out
  runtime::CallVirtual<table::kMethods, &DesktopApplication::_x_SetVersionData>(instance, 1, 0, 0, 0, 3, text,
                                                                                 text);
#elif PROBE == 3  // an argument for an operation that takes none
  runtime::CallVirtual<table::kMethods, &App::Constructor>(instance, 1);
#elif PROBE == 4  // a method without a slot
  runtime::CallVirtual<table::kMethods, &App::IsEventImplemented>(instance, text);
#elif PROBE == 5  // App's own operation through the base's table
  runtime::CallVirtual<framework::kDesktopApplicationMethods, &App::Constructor>(instance);
#elif PROBE == 6  // a signature text that the function does not have
  constexpr auto entry = runtime::InstanceMethod<&App::Constructor, "%%i8", 257>("Constructor");
  static_cast<void>(entry);
#elif PROBE == 7  // an instance method marked shared
  constexpr auto entry = runtime::InstanceMethod<&App::Constructor, "%%", 3>("Constructor");
  static_cast<void>(entry);
#elif PROBE == 8  // an event handler that takes an argument
  constexpr auto handler = runtime::EventHandlerOf<&App::IsEventImplemented>();
  static_cast<void>(handler);
#endif
}

}  // namespace
