// On Linux the dynamic loader loads the monitor library, and runs its load-time work (its
// constructor), before main(). Only the program's own pre-initialisation functions run before
// any library's constructor, and the loader passes them the command line: the answer to
// --help and --version comes from there, before the library has touched the car park.
#include "command_line.h"

namespace {

void answerBeforeAnyLibrary(int argc, char** argv, char** /*environment*/) { answerCommandLine(argc, argv); }

// Only an executable may have this section; the loader calls its entries in order, after the
// libraries are mapped and relocated and before any of them is initialised.
[[gnu::used, gnu::section(".preinit_array")]] void (*const answerCommandLineFirst)(int, char**,
                                                                                   char**) = answerBeforeAnyLibrary;

}  // namespace
