// What a question added to a deck (by hand at the command line, or from a
// file of cards) is checked against and filed under: its text is looked for
// among the deck's questions, and it gets an identifier of its own.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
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

// newQuestionID for many questions added one after the other (an import of
// thousands): the deck's identifiers and tags are looked at once, and each
// question made or added since is told to the maker.
class QuestionIDMaker {
 public:
  // Looks at questions, which must outlive the maker.
  explicit QuestionIDMaker(const IdMap<::Question>& questions);
  // What newQuestionID gives for tags, given the questions looked at and
  // those told since; not yet taken.
  IDQ next(const std::vector<IDT>& tags) const;
  // id, carrying tags, is now a question of the deck.
  void taken(const IDQ& id, const std::vector<IDT>& tags);

 private:
  const IdMap<::Question>* questions_;
  // For each prefix, the highest number after it.
  std::unordered_map<std::string, std::uint64_t> highest_;
  // For each tag, how many of its questions have each prefix.
  std::unordered_map<std::string, std::map<std::string, std::size_t>> prefixes_;
};

// The question of questions whose text, trimmed of white space, is text
// trimmed, byte for byte; empty when none. The first in key order when
// several are.
IDQ questionWithText(const IdMap<::Question>& questions, std::string_view text);
