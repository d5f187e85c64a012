/*
 * Compares each argument in turn with the known options; the first match prints its text and ends
 * the process, so the caller gets control back only when nothing matched. The texts go out piece
 * by piece from literals and thisProgram's fields, so no string is built. thisProgram must
 * therefore hold its values before any constructor has run.
 */
#include "command_line.h"

#include <cstdlib>
#include <string_view>

#include "drux_console.h"

#ifndef DRUX_VERSION
#    error "DRUX_VERSION names the project's version"
#endif

namespace {

void writeOut(std::string_view text) { drux::writeStandardOutput(text.data(), text.size()); }

// std::exit would run handlers and static destructors, here possibly before the matching
// constructors have run.
[[noreturn]] void endWith(int status) { std::_Exit(status); }

[[noreturn]] void printHelp() {
    const std::string_view name = thisProgram.name;
    writeOut("Usage: ");
    writeOut(name);
    writeOut("\n       ");
    writeOut(name);
    writeOut(" -h | --help | --version\n\n");
    writeOut(thisProgram.summary);
    writeOut(
        "\n"
        "Every console of this user shares one car park of ten spaces, through the monitor\n"
        "library drux_monitor. The first console of a car park asks for the key that starts it\n"
        "(\"tast tegn og retur for start\"), and the others wait for that key; then each asks\n"
        "for its own (\"tast et tegn og retur\"): type a character and Enter. Every step is\n"
        "traced, in Danish, on standard output. Ctrl+C ends the program.\n"
        "\n"
        "  -h, --help   this text, without starting or joining the car park\n"
        "  --version    the version\n"
        "\n"
        "The program takes no arguments: any other is ignored. Of several of the options above,\n"
        "the first is answered. Exit status 1: the car park could not be set up (a message says\n"
        "why).\n");
    endWith(0);
}

[[noreturn]] void printVersion() {
    writeOut(thisProgram.name);
    // The literals join at compile time, so DRUX_VERSION must expand to a quoted string.
    writeOut(" (DRUX car park) " DRUX_VERSION "\n");
    endWith(0);
}

bool isHelp(std::string_view argument) { return argument == "-h" || argument == "--help"; }

}  // namespace

void answerCommandLine(int argc, char** argv) {
    if (argv == nullptr) return;
    // With "x --version -h", i=1 matches nothing and i=2 prints the version; -h is never reached.
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const std::string_view argument = argv[i];
        if (isHelp(argument)) printHelp();
        if (argument == "--version") printVersion();
    }
}
