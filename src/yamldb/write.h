// The writer: the store's records rendered as the bytes of the document,
// whole, in pieces, in a given order, or spliced into the text read.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "yamldb/records.h"

// The whole document holding c, byte for byte; it depends on c alone. Room
// for at least sizeHint bytes (say, the size of the text c was read from) is
// reserved up front, so that the document is not copied as it grows.
std::string render(const Contents& c, std::size_t sizeHint = 0);

// Takes the document piece by piece, in order; returns false to stop.
using PieceSink = std::function<bool(std::string_view)>;

namespace writeDetail {
// For tests of the pieces: the same document as render, handed to sink in
// pieces of about a megabyte instead of kept whole. Stops early when sink
// returns false; true when sink took the whole document.
bool renderInPieces(const Contents& c, const PieceSink& sink);
}  // namespace writeDetail

// The entries of an identifier-keyed mapping M of c, in some order.
template <class M>
using EntryList = std::vector<const typename M::value_type*>;

// An order for the entries of every identifier-keyed mapping of c (say, the
// order of the text c was read from): each list holds every entry of its
// mapping once. The answers, most of the entries, come in the order of their
// mapping itself, which is the order they were put in.
struct EntryOrder {
  EntryList<IdMap<::Question>> questions;
  EntryList<IdMap<user>> users;
  // The history lists of each user, in the order of users.
  std::vector<EntryList<IdMap<std::vector<HistoryEntry>>>> histories;
};

// A part of the document: all of it, or its two parts one after the
// other, the knowledge (from the document's first byte to the end of the
// answers) and the rest (from "users:" to the last byte).
enum class DocumentPart { whole, knowledge, rest };

// As renderInPieces, but with the entries of each mapping in order's order
// rather than in key order, and only part of the document: the whole, or
// the lists of order the part holds (the others need not be filled). In
// key order the whole is render(c).
bool renderInOrder(const Contents& c, const EntryOrder& order,
                   const PieceSink& sink,
                   DocumentPart part = DocumentPart::whole);

// Where the entries stand in a text that is the rendering of its records,
// as offsets into it, found by the fast reader: enough to render the records
// after new answers as slices of that text and a few new pieces.
struct TextLayout {
  std::size_t answersKey = 0;  // just past "answers:"
  std::vector<std::size_t>
      answers;                 // each answer's first byte, in the map's order
  std::size_t answersEnd = 0;  // just past the answers, at "users:"
  std::size_t usersKey = 0;    // just past "users:"
  struct List {
    const IdMap<std::vector<HistoryEntry>>::value_type* entry;
    std::size_t start;  // the first byte of its key's line
    std::size_t size;   // its entries then
  };
  struct UserAt {
    const IdMap<user>::value_type* entry;
    std::size_t start;        // the first byte of its key's line
    std::size_t historyKey;   // just past its "history:"
    std::vector<List> lists;  // in the text's order
  };
  std::vector<UserAt> users;  // in the text's order
  std::size_t cadence = 0;    // the first byte of "cadence:"
};

// The document render(c) gives, as pieces to be written one after the
// other: slices of text and pieces written into fresh. text must be the
// rendering of records that c holds still, as laid out by at, and c may have
// gained since only answers: new answer records, new entries at the end of
// history lists, new lists and new users. Entries whose rendering is in
// text are taken from it; new answers, and lists and users that gained, are
// written anew, by the writer's own functions, in the writer's key order.
std::vector<std::string_view> renderSpliced(const Contents& c,
                                            std::string_view text,
                                            const TextLayout& at,
                                            std::string& fresh);

// Pieces of the document written on their own, appended to out: each the
// very bytes render writes for it in place, so that a document can be put
// together from them and from slices of texts in the written form.
namespace writeEntry {
// An entry of the answers: its key's line (at column 4) and its record.
void answer(std::string& out, std::string_view id, const AnswerRecord& a);
// An entry of the users: its key's line (at column 2) and its record up to
// the line feed after "history:", or its " {}".
void userHead(std::string& out, std::string_view id, const user& u);
// One list of a user's history: its key's line (at column 6) and its
// entries.
void historyList(std::string& out, std::string_view q,
                 const std::vector<HistoryEntry>& list);
// From "cadence:" to the end of the document of c.
void cadence(std::string& out, const Contents& c);
}  // namespace writeEntry

// Whether renderInOrder(c, order, ..., part) gives the part's bytes of
// text: [0, at.answersEnd) for the knowledge, from the "users:" before
// at.usersKey to text.size() for the rest, all of it for the whole (the
// two then meeting). The part is cut at the entries
// where at says they stand, and the pieces are written and compared side by
// side on up to threads threads; at and order must come from one reading
// of text into c (by the reader of the written form), of the lists of the
// part. Cut at wrong places, it gives false, as when the bytes differ.
bool rendersInOrderAs(const Contents& c, const EntryOrder& order,
                      const TextLayout& at, std::string_view text,
                      DocumentPart part, std::size_t threads);

// True when every list of order, and c's answers, are in the key order the
// writer puts their mapping in: then renderInOrder(c, order, ...) gives
// render(c). Only of the lists of part, when a part is given.
bool inKeyOrder(const Contents& c, const EntryOrder& order,
                DocumentPart part = DocumentPart::whole);
