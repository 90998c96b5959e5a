// The framework's application run: the application object, quitting, the
// event loop and the operations of start-up and exit.
#pragma once

#include <cstdint>

#include "framework/desktop_application.h"
#include "runtime/class_record.h"
#include "runtime/exception.h"

namespace framework {

// The application object, or nil before one is created.
DesktopApplication* GetAppObject() noexcept;

// The running program's executable file, or nil when the system cannot tell.
Ref<FolderItem> ExecutableFile(DesktopApplication* app);

// Makes a new application object the framework's own; raises when one
// exists already, since a run has exactly one.
void BecomeAppObject(DesktopApplication* app);

// Asks the framework to end the application with `status`; returns.
void Quit(std::int32_t status);

// The exception helper: calls `procedure(argument)` and returns the
// framework exception that escaped from it (+1), or nil.
runtime::RuntimeException* CallFunctionWithExceptionHandling(void* procedure, void* argument);

// Entry, start-up and exit, in the order a program calls them.
void RuntimeInit(int argc, char** argv, char** envp, char** apple);
void RuntimePerformInitializers();
void RuntimeSetExceptionHelper(runtime::Function helper);
void RuntimeInitExternalClasses();
void RunFrameworkInitialization(runtime::Function lateStartup);
void RuntimeRun();
void UnhandledException(runtime::RuntimeException* exception);
void RuntimePerformFinalizers();
std::int32_t RuntimeExit();

// The run time's event query: whether the class named `className` (or its
// object's class) handles the event. `user` asks only for handlers that the
// program itself set.
bool RuntimeIsEventHandled(runtime::Object* object, String* className, String* eventName, bool user);

}  // namespace framework
