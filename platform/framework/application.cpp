#include "framework/application.h"

#include <csignal>
#include <cstdio>
#include <string>

#include "framework/system_error.h"
#include "os/os.h"

namespace framework {

using runtime::Object;
using runtime::RuntimeException;

namespace {

using ExceptionHelper = RuntimeException* (*)(void*, void*);

// Everything the framework keeps for the run. No constructor runs at start.
struct RunState {
  DesktopApplication* appObject = nullptr;  // held: +1 from becoming it
  ExceptionHelper exceptionHelper = nullptr;
  bool quitRequested = false;
  std::int32_t quitStatus = 0;
  bool unhandledException = false;
};
constinit RunState state;

constexpr std::int32_t kUnhandledExceptionStatus = 1;

struct EventCall {
  runtime::EventHandlerFunction handler;
  Object* target;
};

void CallEventHandler(void* call) {
  auto* event = static_cast<EventCall*>(call);
  event->handler(event->target);
}

// Raises one event on the application object. An exception that its handler
// lets out stays pending, and the loop ends.
void RaiseEvent(DesktopApplication* app, ApplicationEvent event) {
  runtime::EventHandlerFunction handler = runtime::EventHandler(app->Class(), Position(event));
  if (!handler) return;
  EventCall call{handler, app};
  ExceptionHelper helper = state.exceptionHelper ? state.exceptionHelper : &CallFunctionWithExceptionHandling;
  if (auto escaped = Ref<RuntimeException>::Adopt(helper(reinterpret_cast<void*>(&CallEventHandler), &call)))
    runtime::SetPendingException(std::move(escaped));
}

}  // namespace

DesktopApplication* GetAppObject() noexcept { return state.appObject; }

void BecomeAppObject(DesktopApplication* app) {
  if (state.appObject)
    runtime::Raise(runtime::UnsupportedOperationExceptionClass(), "an application object exists already");
  app->Retain();
  state.appObject = app;
}

Ref<FolderItem> ExecutableFile(DesktopApplication*) {
  auto path = WithSystemErrorsRaised([] { return platform::os::ExecutablePath(); });
  return path ? FolderItem::At(*path) : nullptr;
}

void Quit(std::int32_t status) {
  state.quitRequested = true;
  state.quitStatus = status;
}

RuntimeException* CallFunctionWithExceptionHandling(void* procedure, void* argument) {
  try {
    reinterpret_cast<void (*)(void*)>(procedure)(argument);
    return nullptr;
  } catch (...) {
    return runtime::CaughtException().Leak();
  }
}

// The helper reads no command line and no environment: the arguments are
// accepted as the platform hands them and left alone.
void RuntimeInit(int, char**, char**, char**) {
  if (state.appObject) state.appObject->Release();
  state = RunState{};
  // A reader that went away makes a write fail, not the process die: a
  // failed run must still end with its status. Programs that the helper
  // starts get the default disposition back from the launcher.
  std::signal(SIGPIPE, SIG_IGN);
}

void RuntimePerformInitializers() {}

void RuntimeSetExceptionHelper(runtime::Function helper) {
  state.exceptionHelper = reinterpret_cast<ExceptionHelper>(helper);
}

void RuntimeInitExternalClasses() {
  // The classes the run time instantiates itself are constant data; making
  // them ready is touching their lookups once.
  runtime::RuntimeException::Lookup();
  runtime::String::Lookup();
  FolderItem::Lookup();
  Array::Lookup();
}

void RunFrameworkInitialization(runtime::Function lateStartup) {
  DesktopApplication::Lookup();
  if (lateStartup) lateStartup();
}

void RuntimeRun() {
  Ref<DesktopApplication> app(state.appObject);
  if (!app) return;
  if (!state.quitRequested) RaiseEvent(app.get(), ApplicationEvent::kOpening);
  // A windowless helper has no event source left after Opening: nothing could
  // ever wake the loop, so it ends here whether or not a quit was requested.
}

void UnhandledException(RuntimeException* exception) {
  state.unhandledException = true;
  const char* cls = exception && exception->Class()->name ? exception->Class()->name : "RuntimeException";
  std::string message(exception ? runtime::View(exception->Message()) : std::string_view());
  // One line, whatever the message holds (it may quote a file name).
  for (char& c : message)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  std::fprintf(stderr, "Unhandled %s: %s\n", cls, message.c_str());
}

void RuntimePerformFinalizers() {
  // An exception still pending here escaped every handler: the run failed.
  if (runtime::TakePendingException()) state.unhandledException = true;
  if (DesktopApplication* app = std::exchange(state.appObject, nullptr)) app->Release();
}

std::int32_t RuntimeExit() {
  if (state.unhandledException) return kUnhandledExceptionStatus;
  return state.quitRequested ? state.quitStatus : 0;
}

bool RuntimeIsEventHandled(Object* object, String* className, String* eventName, bool user) {
  if (!object) runtime::Raise(runtime::NilObjectExceptionClass(), "event query on nil");
  // Find the named class on the object's chain, then the event by name.
  const runtime::ClassRecord* cls = object->Class();
  while (cls && runtime::View(className) != cls->name) cls = cls->base;
  if (!cls) return false;
  for (const runtime::EventEntry& event : cls->events) {
    if (!event.name || runtime::View(eventName) != event.name) continue;
    // Handlers set by the program are the record's own; the framework's
    // classes set none.
    return user ? event.handler != nullptr : runtime::EventHandler(cls, &event - cls->events.data()) != nullptr;
  }
  return false;
}

}  // namespace framework
