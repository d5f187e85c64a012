/*
 * Sorts the arguments into three cases: none, which returns to the caller, one known option, which
 * is answered, and anything else, which is refused. The functions that answer or refuse are all
 * noreturn, so control comes back from here only when there was nothing to answer. Text is passed
 * on as string views or built in a stack buffer.
 */
#include "command_line.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform.h"

#ifndef DRUX_VERSION
#    error "DRUX_VERSION names the project's version"
#endif

namespace {

void writeOut(std::string_view text) { drux::platform::writeStandardOutput(text.data(), text.size()); }

// std::_Exit need not flush C or C++ streams, so text left in printf or std::cout could be lost
// here.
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
        "The program takes no other arguments: any other gives a message and exit status 2.\n"
        "Exit status 1: the car park could not be set up (a message says why).\n");
    endWith(0);
}

[[noreturn]] void printVersion() {
    writeOut(thisProgram.name);
    // DRUX_VERSION has to be a string literal, since it is joined to its neighbours at compile
    // time.
    writeOut(" (DRUX car park) " DRUX_VERSION "\n");
    endWith(0);
}

// One line, written in one piece so that it cannot mix with another process's output. An
// argument too long for the line is cut.
[[noreturn]] void refuse(std::string_view argument) {
    char line[256];
    std::size_t length = 0;
    const auto append = [&](std::string_view text) {
        // length never exceeds 255, so this cannot wrap below zero and the line end always has its
        // place.
        const std::size_t room = sizeof line - 1 - length;  // one byte kept for the line end
        const std::size_t n = text.size() < room ? text.size() : room;
        std::memcpy(line + length, text.data(), n);
        length += n;
    };
    append(thisProgram.name);
    append(": unexpected argument '");
    // For "indkoersel" a 64-byte argument gives 152 bytes before the line end, so the closing hint
    // still fits.
    append(argument.substr(0, 64));
    append("': the program takes none (");
    append(thisProgram.name);
    append(" --help says more)");
    line[length++] = '\n';
    drux::platform::writeStandardError(line, length);
    endWith(2);
}

bool isHelp(std::string_view argument) { return argument == "-h" || argument == "--help"; }

}  // namespace

void answerCommandLine(int argc, char** argv) {
    if (argc <= 1 || argv == nullptr) return;
    const std::string_view first = argv[1];
    const bool knownOption = isHelp(first) || first == "--version";
    // "--help x" and "x --help" both name x as the unexpected argument.
    if (!knownOption || argc > 2) refuse(knownOption ? argv[2] : first);
    if (isHelp(first)) printHelp();
    // Only a lone --version gets this far.
    printVersion();
}
