#include "app/app.h"

int main(int argc, char** argv, char** envp) { return app::EntryPoint(argc, argv, envp); }
