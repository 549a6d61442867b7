// Reading a YAML document into the store's records, with on request the
// lines they stand on and notes on what the reading passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "yamldb/hints.h"
#include "yamldb/records.h"

// Where the records of a document were read, for messages that point into
// the file as FILE:LINE. Lines count from 1; 0 means "not in the document".
// Each line is that of the key that introduced the record (its identifier)
// or of the list item, for the record the contents hold in the end: where a
// later entry of an identifier replaced an earlier one, the later's line.
struct HistoryLines {
  std::uint32_t key = 0;               // the question's key under history
  std::vector<std::uint32_t> entries;  // each entry of the list, in order
};
struct UserLines {
  std::uint32_t key = 0;                   // the user's identifier
  std::vector<std::uint32_t> assignments;  // each assigned tag, in order
  IdMap<HistoryLines> history;             // by question identifier
};
struct StoreLines {
  IdMap<std::uint32_t> questions;      // by question identifier
  IdMap<std::uint32_t> answers;        // by answer identifier
  IdMap<UserLines> users;              // by user identifier
  std::uint32_t cadenceKey = 0;        // the `cadence` key
  std::vector<std::uint32_t> cadence;  // each step, in order
};

// The line of id in lines; 0 when it has none.
inline std::uint32_t lineOf(const IdMap<std::uint32_t>& lines,
                            std::string_view id) {
  auto it = lines.find(id);
  return it == lines.end() ? 0 : it->second;
}

// Something the reading passed over that is legal but that a write-back
// would lose, or that is almost certainly a mistake.
struct ReadNote {
  enum class Kind {
    UnknownKey,     // a record key no record has; ignored with its value
    RepeatedKey,    // a record key given again in one mapping; the later wins
    RepeatedID,     // an identifier given again in one mapping; the later wins
    FractionalTS,   // a `ts` with a fraction, read truncated
    DroppedTag,     // a text under a tag of no meaning here, read without it
    LaterDocument,  // a further document after the first, which alone is read
    CutByComment,   // a plain text cut short by " #" that looks like text
    UnusedAnchor,   // a plain text whose first word is an anchor, left out
  };
  Kind kind = Kind::UnknownKey;
  std::uint32_t line = 0;       // where the key (or the `ts` value) stands
  std::uint32_t firstLine = 0;  // Repeated*: where it stood first
  std::string key;  // the key or identifier as read; FractionalTS: the value;
                    // DroppedTag: the tag as written, as in "!Note"
  // The record holding the key ("a question", "an answer", ...), or for
  // RepeatedID the mapping ("questions", "answers", "users", "history").
  const char* where = "";
  // UnknownKey: the record's key it most likely stands for ("clues" for
  // "clue", "tags" for "Tags"), or empty when none is close.
  std::string_view suggestion;
  // UnknownKey: the record's keys, as "q, clues and tags".
  const char* known = "";
  // CutByComment, UnusedAnchor: the line's key or dash with the whole text
  // in quotes, as it keeps it ("q: 'the atomic number (element #6)?'").
  // key is then the text as read, or the anchor's name.
  std::string whole;
};

// The message for a note, without its place: what is wrong and what to do,
// values quoted with control characters escaped.
std::string describe(const ReadNote& note);

// For a note of a repeat, the message for the first place, which the later
// one overrides: "key \"q\" given again in a question on line 9: this
// earlier value does not count". Empty for any other note.
std::string describeFirst(const ReadNote& note);

// How far name is from known when it looks like a slip for it: 0 for the
// same letters in another case, 1 or 2 for typing slips (a letter added,
// dropped, changed or two swapped; only 1 for words under five letters);
// 3 when name does not look like known at all.
std::size_t slipDistance(std::string_view name, std::string_view known);

// True for the notes of content a write-back would drop from the file:
// unknown and repeated keys and identifiers, tags left out of texts, and
// documents after the first.
bool lostByWriteBack(const ReadNote& note);

// What a reading may report besides the contents; each part is filled only
// when given, and the reading without them costs what it always did. The
// notes come in document order (by line), each place once. Keys and
// identifiers brought in by merge keys ("<<") are neither repeats nor
// noted: a merge is how such content is meant to reach its record.
// Hints come only with a failure: for the commonest mistakes of syntax
// (recognised from the text itself), values of the wrong kind and cadence
// steps refused.
struct ReadExtras {
  StoreLines* lines = nullptr;
  std::vector<ReadNote>* notes = nullptr;
  std::vector<ReadHint>* hints = nullptr;
};

// Fills c from the store document text, on top of what c already holds. On
// failure c must not be used; the text of the failure is the whole message
// ("yaml: ...", or a cadence step's own).
Result<> readStore(std::string_view text, Contents& c, ReadExtras extras = {});

// The size of the comment lines and empty lines text begins with, when
// leaving them out gives every YAML reader the same document: each such line
// is empty or a "#" with printable ASCII or tabs after it, and ends in a line
// feed. 0 when the first line is neither, or on a line of other bytes
// (another break, a control character, non-ASCII), which only the YAML
// reader is to judge.
std::size_t leadingCommentSize(std::string_view text);

// readStore for a text of no further use to the caller: the memory of the
// text is given back as the reading goes, and the text is emptied.
Result<> readStoreConsuming(std::string& text, Contents& c,
                            ReadExtras extras = {});
