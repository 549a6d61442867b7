// Texts made safe to show in a message or at a terminal, so that the bytes
// of a deck or a path never drive the terminal.
#pragma once

#include <string>
#include <string_view>

// text as it may be quoted in a message on a terminal: control characters
// written as escapes ("\n", "\t", "\r", "\x1B"; "\u009B" for the C1 controls,
// which terminals may act on as well) and every byte that is not part of a
// complete UTF-8 character as "\xHH", such as half of a character cut off at
// the end. Printable text, backslashes included, comes out unchanged.
std::string printable(std::string_view text);

// printable(text) in double quotes: how a message names a key, an
// identifier or a text of the deck.
std::string quoted(std::string_view text);

// printable, except that line feeds stay line feeds: a text of several lines
// shown whole, as the dialogue shows a deck's texts at a terminal.
std::string printableLines(std::string_view text);

// text as one word of a shell's command line, for a command a message says
// to run: as it is when it holds only characters no shell reads specially,
// else in single quotes. Give it a text already made printable.
std::string shellWord(std::string_view text);
