#include "app/app.h"

// The run time takes the process's arguments but the helper reads none.
int main(int argc, char** argv, char** envp) {
  platform::Platform& p = platform::Current();
  p.RuntimeInit(argc, argv, envp, nullptr);
  p.RuntimePerformInitializers();
  try {
    app::Main();
  } catch (...) {
    // Already handed to the framework; the finalisers and the exit still run.
  }
  p.RuntimePerformFinalizers();
  return p.RuntimeExit();
}
