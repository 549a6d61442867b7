// The style each text of the document is written in (plain, quoted,
// literal, base64), and appending it in that style.
#pragma once

#include <string_view>

#include "yamldb/doc_buffer.h"

// How one text of the document is written.
enum class TextStyle { Plain, SingleQuoted, DoubleQuoted, Literal, Base64 };

// The style a text takes as a value: base64 when it is not valid UTF-8, a
// literal block when it holds a line feed (double-quoted instead when that
// would not read back), double-quoted when it would read as something other
// than text when plain, else plain when nothing forbids it, else
// single-quoted (double-quoted when that would not read back).
TextStyle textStyle(std::string_view text);

// Appends text as a value written in style s, and ends its line. col is the
// column at which the text starts (characters already on the line); cont is
// the indentation of continuation and content lines. Plain and quoted texts
// are folded at the first space past column 80 that may be a break point.
void appendValue(DocBuffer& out, std::string_view text, TextStyle s, int col,
                 int cont);

// Appends text as a simple key in style s (never folded, line not ended).
// Only for texts that fitsSimpleKey accepts.
void appendSimpleKey(DocBuffer& out, std::string_view text, TextStyle s);

// True when the key text, in style s, takes the simple form "key: value":
// at most 128 bytes and no line break; in base64 form, an encoding shorter
// than 70 characters.
bool fitsSimpleKey(std::string_view text, TextStyle s);
