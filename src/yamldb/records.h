#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "duration/duration.h"
#include "yamldb/db.h"
#include "yamldb/flat_map.h"
#include "yamldb/text_store.h"

// The records of the store document, one struct for each of its mappings, in
// the document's own nesting: the reader fills them, the writer renders them,
// and yamlDB holds them. Plain data: any rule about them lives elsewhere.
//
// The answers and history entries, hundreds of thousands of them, are lean:
// their texts are textRefs into the textStore of the contents that hold
// them (the text they were read from, or copies), so that a record costs no
// allocation of its own. The few questions and users keep their texts.

// Hashes std::string keys and the texts that look them up alike.
struct idHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>()(s);
  }
};

// Mappings keyed by identifiers. Unordered: the writer sorts the keys. Found
// by any text, without making a std::string of it.
template <class V>
using idMap = std::unordered_map<std::string, V, idHash, std::equal_to<>>;

// One entry of a user's history for a question.
struct historyEntry {
  textRef A;
  std::int64_t TS = 0;
  bool Pass = false;
  friend bool operator==(const historyEntry&, const historyEntry&) = default;
};

struct answerRecord {
  textRef Q;
  textRef A;
  std::int64_t TS = 0;
  textRef Author;
  friend bool operator==(const answerRecord&, const answerRecord&) = default;
};

struct tags {
  std::vector<IDT> Assignments;
  friend bool operator==(const tags&, const tags&) = default;
};

struct user {
  tags Tags;
  idMap<std::vector<historyEntry>> History;
  friend bool operator==(const user&, const user&) = default;
};

struct knowledge {
  idMap<::Question> Questions;
  flatMap<answerRecord> Answers;
  friend bool operator==(const knowledge&, const knowledge&) = default;
};

// Everything the document holds: its top-level mapping, and the storage of
// its records' texts, shared by every copy.
struct contents {
  knowledge Knowledge;
  idMap<user> Users;
  std::vector<duration> Cadence;
  // Never null once made; a copy of the contents shares it, so that the
  // copy's texts stay. A record taken from other contents into these needs
  // its texts kept here (keep) or the other's store held (holdTextsOf).
  std::shared_ptr<textStore> texts = std::make_shared<textStore>();

  // A copy of s in these contents' storage.
  textRef keep(std::string_view s) { return store().keep(s); }
  // Keeps the storage of other as long as these contents' own; other must
  // not hold these contents' storage already.
  void holdTextsOf(const contents& other) {
    if (other.texts && other.texts != texts) store().hold(other.texts);
  }
  textStore& store() {
    if (!texts) texts = std::make_shared<textStore>();  // moved from
    return *texts;
  }
  // Copies every text of the records into a store of their own, so that
  // what the old one held (the text the records were read from, say) goes
  // once no other copy of the contents needs it. An answer's question,
  // response or author given again is copied once.
  void ownTexts();

  friend bool operator==(const contents& a, const contents& b) {
    return a.Knowledge == b.Knowledge && a.Users == b.Users &&
           a.Cadence == b.Cadence;
  }
};

// The interface's copies of lean records.
inline ::Answer toAnswer(const answerRecord& a) {
  return ::Answer{a.Q.str(), a.A.str(), a.TS, a.Author.str()};
}
inline ::History toHistory(const historyEntry& h) {
  return ::History{h.A.str(), h.TS, h.Pass};
}
