#pragma once

// The command line of the entry and the exit program. They take no arguments: they only answer
// --help (-h) and --version, and refuse anything else. The answer must come before the monitor
// library's load-time work, which joins (or starts) the car park and may wait at its start
// prompt: a look at --help must not do either.

// What a program says of itself; defined once per program, in main.cpp.
struct ProgramAbout {
    const char* name;     // "indkoersel"
    const char* summary;  // what it does, one sentence of the help text
};
extern const ProgramAbout thisProgram;

// Returns when there are no arguments. Otherwise it writes the help text or the version to
// standard output and ends the process with status 0, or writes one line to standard error and
// ends it with status 2. It ends the process without running any exit handler or destructor,
// and it allocates nothing: on Linux it runs before any library is initialised.
void answerCommandLine(int argc, char** argv);

// Answers the command line, then has the monitor library loaded and its load-time work done,
// both before the program's own start prompt. On Linux both have happened before main() (the
// answer from the program's pre-initialisation, the load by the dynamic loader), so this does
// nothing; on Windows the library is delay-loaded, and loaded here.
void answerCommandLineThenLoadTheMonitor(int argc, char** argv);
