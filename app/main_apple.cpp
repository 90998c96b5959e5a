#include "app/app.h"

// macOS hands a program's entry point a fourth vector, which the run time
// takes with the others.
int main(int argc, char** argv, char** envp, char** apple) { return app::EntryPoint(argc, argv, envp, apple); }
