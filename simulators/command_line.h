#pragma once

// The command line of the entry and the exit program on Linux. The programs ignore their
// arguments; only --help (-h) and --version are answered. The answer must come before the
// monitor library's load-time work, which joins (or starts) the car park and may wait at its
// start prompt: a look at --help must not do either. (On Windows the library's load notification
// runs before any code of the program: there no option is answered.)

// What a program says of itself; defined once per program, in main.cpp.
struct ProgramAbout {
    const char* name;     // "indkoersel"
    const char* summary;  // what it does, one sentence of the help text
};
extern const ProgramAbout thisProgram;

// Returns when no argument is --help, -h or --version: every other argument is ignored, as the
// programs take none. Otherwise it answers the first of those three (the help text or the
// version, on standard output) and ends the process with status 0, without running any exit
// handler or destructor. It allocates nothing: it runs before any library is initialised.
void answerCommandLine(int argc, char** argv);
