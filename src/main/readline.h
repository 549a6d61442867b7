// Reading the user's replies from standard input, one trimmed line at a
// time, for the review dialogue.
#pragma once

#include <string>
#include <vector>

// Writes the tab prompt and returns the next line of standard input,
// trimmed; the empty text at the end of input. A line typed at a terminal
// holds no escape sequence of a key and no control character (C0 but the
// line feed, DEL, U+0080 to U+009F). Once an interrupt is remembered (see
// interrupt.h) input counts as ended: the line being typed is dropped, and
// nothing more is read.
std::string readline();

// readline, where Tab completes the word before the cursor from words
// (each taken whole, a space after it) when the line is edited at a
// terminal; elsewhere the same as readline.
std::string readlineCompleting(const std::vector<std::string>& words);

// True when the latest readline found standard input exhausted: nothing at
// all was left to read, not even an unfinished line.
bool inputEnded();

// True when the latest readline ended because of an interrupt; inputEnded
// is then true too.
bool inputInterrupted();

// True when standard input and standard output are both a terminal: a
// person types the replies, with line editing, and the replies that steer
// the dialogue rather than answer it (such as "/undo") apply.
bool repliesAtTerminal();
