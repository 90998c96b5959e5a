#include "app/app.h"

// Where the platform hands a program no further string vector.
int main(int argc, char** argv, char** envp) { return app::EntryPoint(argc, argv, envp, nullptr); }
