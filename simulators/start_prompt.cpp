#include "start_prompt.h"

#include <string>

#include "drux_console.h"

char PromptAndWait(const char* text) {
    const std::string prompt = std::string(text) + "\n - tast et tegn og retur\n";
    // In one piece, like every trace line, so that it cannot mix with another process's lines.
    drux::writeForConsole(prompt, drux::consoleWantsUtf8());
    // Skips blanks and line ends (Enter alone does not start the program) and leaves the rest
    // of the key's line unread; at the end of input the program starts all the same.
    return drux::readKey(false);
}
