// From the entry point to the event loop: the ordered start-up steps.
#include "app/app.h"
#include "app/class_table.h"
#include "framework/application.h"
#include "runtime/delegate.h"

namespace app {

using platform::Function;
using platform::Platform;
using platform::RuntimeException;

// ---- The application object --------------------------------------------
// Created from App's record; the framework holds it from allocation on.
void NewAppInstance() {
  Platform& p = platform::Current();
  const platform::ClassRecord* cls = App::Lookup();
  Ref<platform::Object> instance = p.RuntimeNewObject(cls);
  runtime::CallVirtual<void>(instance.get(), class_table::kConstructorSlot);
  Ref<String> none = String::From("");
  Ref<String> shortVersion = String::From("1.0");
  // Major, minor, bug, non-release, stage; long, short, package info.
  runtime::CallVirtual<void>(instance.get(), framework::kSetVersionDataSlot, std::int64_t{1}, std::int64_t{0},
                             std::int64_t{0}, std::int64_t{0}, std::int64_t{3}, none.get(), shortVersion.get(),
                             none.get());
}

// ---- Early start-up ----------------------------------------------------
// Each step runs only if the ones before it raised nothing.
void EarlyStartup() {
  Platform& p = platform::Current();
  // Class-level switches, set before any application object exists.
  p.SetSupportsHiDPI(true);
  p.EnableDarkModeSupport();
  // The run time raises its own exceptions from here on.
  p.RuntimeInitExternalClasses();
  // Binds the wrapper kit: no kit operation may run before this.
  p.InitPluginEntrypoints();
  InitFileTypes();
  NewAppInstance();
  ApplicationAddMenuHandlers();
}

// The helper opens no documents.
void InitFileTypes() {}

// App has no menus.
void ApplicationAddMenuHandlers() {}

// Nothing to do once the framework has initialised.
void LateStartup() {}

// ---- The entry point ----------------------------------------------------
// The run time takes the process's arguments; the helper reads none.
int EntryPoint(int argc, char** argv, char** envp) {
  Platform& p = platform::Current();
  p.RuntimeInit(argc, argv, envp, nullptr);
  p.RuntimePerformInitializers();
  try {
    Main();
  } catch (...) {
    // The framework's own handling raised: the run time decides what that
    // means for the exit status.
    runtime::SetPendingException(runtime::CaughtException());
  }
  p.RuntimePerformFinalizers();
  return p.RuntimeExit();
}

// ---- The start-up routine ----------------------------------------------
// Catches every exception from its entry until the event loop has returned
// and hands the first to the framework's unhandled-exception handling.
void Main() {
  Platform& p = platform::Current();
  Ref<platform::Delegate> delegate;
  Ref<RuntimeException> failure = p.TakePendingException();
  if (!failure) {
    try {
      delegate = p.RuntimeCreateDelegate(
          reinterpret_cast<Function>(&runtime::DelegateInvoke<RuntimeException*, void*, void*>),
          reinterpret_cast<Function>(&framework::CallFunctionWithExceptionHandling), nullptr,
          "( Ptr, Ptr ) as Object", 0);
      p.RuntimeSetExceptionHelper(delegate ? delegate->FunctionPointer() : nullptr);
      delegate = nullptr;

      EarlyStartup();

      delegate = p.RuntimeCreateDelegate(reinterpret_cast<Function>(&runtime::DelegateInvoke<void>),
                                         reinterpret_cast<Function>(&LateStartup), nullptr, "(  )", 0);
      p.RunFrameworkInitialization(delegate ? delegate->FunctionPointer() : nullptr);
      delegate = nullptr;

      p.RuntimeRun();
      failure = p.TakePendingException();
    } catch (...) {
      failure = runtime::CaughtException();
    }
  }
  if (failure) p.UnhandledException(failure.get());
}

}  // namespace app
