// What --add and --import share: the deck opened for adding, the question
// before a rewrite, and the notices on who will be asked what was added.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "main/env.h"
#include "result.h"
#include "yamldb/yamldb.h"

namespace cardsDetail {

// Standard input and out are both a terminal: a person can be asked.
bool atTerminal(std::FILE* out);

// Writes text to out at once.
void say(std::FILE* out, std::string_view text);

// Writes "recall: " and e's text to err; returns 2, the exit status.
int failed(std::FILE* err, const Error& e);

// e, a failure of the write-back, in the words of a command that adds: a
// last line says that nothing was added, where a review says where its
// answers are.
Error forAdding(Error e);

// The built-in cadence as a person reads it: "1d, 3d, 1w, 1w2d, 2w, 4w, 8w".
std::string cadenceWords();

// The deck named by DB, opened for adding.
struct AddingDeck {
  std::string path;
  std::unique_ptr<yamlDB> db;
  bool created = false;  // made by this run, empty
};

// Opens the deck named by "DB" to add to and write back. When no file of
// that name is there and mayCreate, first makes it (createEmptyDeck) and
// says so on out. Fails with the opening's failure: DB not set, a deck
// that cannot be read, one with content the write-back would drop or with
// hard links.
Result<AddingDeck> openForAdding(const RunEnv& env, bool mayCreate,
                                 std::FILE* out);

// Succeeds when the deck may be written back: it is in recall's own form
// already (or was just made), or rewrite is given, or the person at the
// terminal says yes once told what the rewrite changes. Fails with what it
// changes and how to write it anyway, when piped.
Result<> mayRewrite(AddingDeck& deck, bool rewrite, std::FILE* out);

// Whether file names the deck at deckPath or its ".bak", through links or
// as another name of the same file: no file for --export to write over,
// nor for --import to read as cards.
bool isDeckOrBackup(const std::string& file, const std::string& deckPath);

// "PATH:LINE" of question id in the deck at path, for a message; "PATH"
// when the line cannot be told.
std::string questionLine(const std::string& path, const IDQ& id);

// The line saying that the deck at path asks nothing, its cadence having
// no steps; empty when it has some.
std::string noCadenceNote(const yamlDB& db, const std::string& path);

// Why a question just added as id will not be asked by a review of u, one
// line each: the deck's cadence has no steps; it has no tag; or u is set and is
// no user of the deck, or is not assigned any of its tags, with how to assign
// the first. Empty when u's next review may ask it.
std::vector<std::string> whoIsNotAsked(const yamlDB& db, const IDU& u,
                                       const IDQ& id, const ::Question& q,
                                       const std::string& path);

// The question of text, clues and tags, then extraTags, each trimmed of
// white space when trim (the fields of a file come trimmed, or quoted to
// be kept as they are), extraTags always; empty clues and tags, and a tag
// given twice, are left out. Fails with "the question has no text" when text is
// only white space.
Result<::Question> questionOf(std::string_view text,
                              const std::vector<std::string>& clues,
                              const std::vector<std::string>& tags,
                              const std::vector<std::string>& extraTags,
                              bool trim = true);

}  // namespace cardsDetail
