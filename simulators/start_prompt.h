#pragma once

// Shows text and the key hint, then waits for the operator to type a visible character and
// Enter. Returns the character; at end of input it returns at once and the program goes on.
char PromptAndWait(const char* text);
