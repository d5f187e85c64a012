#include "start_prompt.h"

#include <iostream>
#include <sstream>

#include "console_text.h"

char PromptAndWait(const char* text) {
    std::ostringstream prompt;
    prompt << text << "\n - tast et tegn og retur\n";
    // In one piece, like every trace line, so that it cannot mix with another process's lines.
    drux::writeConsoleText(prompt.str());
    std::cout.flush();
    char key = 0;
    std::cin >> key;  // skips blanks and line ends: Enter alone does not start the program
    std::cin.clear();  // end of input is no error here; the program starts all the same
    return key;
}
