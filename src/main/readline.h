#pragma once

#include <string>

// Writes the tab prompt and returns the next line of standard input,
// trimmed; the empty text at the end of input.
std::string readline();

// True when the latest readline found standard input exhausted: nothing at
// all was left to read, not even an unfinished line.
bool inputEnded();
