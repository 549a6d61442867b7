// What a question added to a deck (by hand at the command line, or from a
// file of cards) is checked against and filed under: its text is looked for
// among the deck's questions, and it gets an identifier of its own.
#pragma once

#include <string_view>
#include <vector>

#include "yamldb/db.h"
#include "yamldb/records.h"

// The identifier for a new question carrying tags, unique among questions:
// a short prefix and the next free number, as geo4 after geo1 to geo3. The
// prefix is the one most of the questions carrying the first tag already
// have (so that questions tagged geography go on as geo), else one made
// from the first word of ASCII letters and digits of the first tag,
// lower-cased and cut to eight ("spanish"; "Year 2 chemistry" gives "year"),
// else "q". The number is one more
// than the highest number in use after that prefix, so that an identifier
// once seen is never given to another question while the deck holds it.
IDQ newQuestionID(const IdMap<::Question>& questions,
                  const std::vector<IDT>& tags);

// The question of questions whose text, trimmed of white space, is text
// trimmed, byte for byte; empty when none. The first in key order when
// several are.
IDQ questionWithText(const IdMap<::Question>& questions, std::string_view text);
