// From the entry point to the event loop: the ordered start-up steps.
#include "app/app.h"
#include "app/class_table.h"
#include "framework/application.h"
#include "runtime/delegate.h"

namespace app {

using platform::Platform;
using platform::RuntimeException;

// ---- The application object --------------------------------------------
// Created from App's record; the framework holds it from allocation on.
void NewAppInstance() {
  Platform& p = platform::Current();
  const platform::ClassRecord* cls = App::Lookup();
  Ref<platform::Object> instance = p.RuntimeNewObject(cls);
  runtime::CallVirtual<class_table::kMethods, &App::Constructor>(instance.get());
  Ref<String> none = String::From("");
  Ref<String> shortVersion = String::From("1.0");
  // Major, minor, bug, non-release, stage; long, short, package info.
  runtime::CallVirtual<class_table::kMethods, &DesktopApplication::_x_SetVersionData>(
      instance.get(), 1, 0, 0, 0, 3, none.get(), shortVersion.get(), none.get());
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
int EntryPoint(int argc, char** argv, char** envp, char** apple) {
  Platform& p = platform::Current();
  p.RuntimeInit(argc, argv, envp, apple);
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
      const runtime::DelegateCode helper =
          runtime::DelegateCodeOf<&framework::CallFunctionWithExceptionHandling>::Get();
      delegate = p.RuntimeCreateDelegate(helper.invoke, helper.target, nullptr, "( Ptr, Ptr ) as Object", 0);
      p.RuntimeSetExceptionHelper(delegate ? delegate->FunctionPointer() : nullptr);
      delegate = nullptr;

      EarlyStartup();

      const runtime::DelegateCode hook = runtime::DelegateCodeOf<&LateStartup>::Get();
      delegate = p.RuntimeCreateDelegate(hook.invoke, hook.target, nullptr, "(  )", 0);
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
