#pragma once

// The records of the store document, one struct for each of its mappings, in
// the document's own nesting: the reader fills them, the writer renders them,
// and yamlDB holds them. Plain data: any rule about them lives elsewhere.
//
// The answers and history entries, hundreds of thousands of them, are lean:
// their texts are textRefs into the textStore of the contents that hold
// them (the text they were read from, or copies), so that a record costs no
// allocation of its own. The few questions and users keep their texts.
//
// Below the records stands their layout: for each record one table of its
// fields (key, member, kind), in the order they are written. The reader
// dispatches on it and its messages list keys from it; the writer and the
// reader of the written form, whose loops are unrolled for speed, take
// their key names from it.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "duration/duration.h"
#include "yamldb/db.h"
#include "yamldb/flat_map.h"
#include "yamldb/text_store.h"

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

// What a field, an item of a list or an entry of a mapping holds: how the
// reader takes it, and what a message about a value of the wrong kind
// names.
enum class valueKind : std::uint8_t {
  Text,    // a text or an identifier
  Number,  // a point in time, in nanoseconds
  Flag,    // true or false
  Step,    // a cadence step, read from its text
  // Lists.
  Texts,
  Steps,
  Attempts,  // the history entries of one question
  // Mappings keyed by identifiers.
  Questions,
  Answers,
  Users,
  Histories,  // a user's history lists, by question
  // Records.
  Document,
  Knowledge,
  Question,
  Answer,
  Attempt,  // a history entry
  Tags,
  User,
};

// The kind of what a value of type T holds.
template <class T>
inline constexpr bool noKind = false;
template <class T>
constexpr valueKind kindFor() {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, textRef>)
    return valueKind::Text;
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return valueKind::Number;
  else if constexpr (std::is_same_v<T, bool>)
    return valueKind::Flag;
  else if constexpr (std::is_same_v<T, duration>)
    return valueKind::Step;
  else if constexpr (std::is_same_v<T, std::vector<std::string>>)
    return valueKind::Texts;
  else if constexpr (std::is_same_v<T, std::vector<duration>>)
    return valueKind::Steps;
  else if constexpr (std::is_same_v<T, std::vector<historyEntry>>)
    return valueKind::Attempts;
  else if constexpr (std::is_same_v<T, idMap<::Question>>)
    return valueKind::Questions;
  else if constexpr (std::is_same_v<T, flatMap<answerRecord>>)
    return valueKind::Answers;
  else if constexpr (std::is_same_v<T, idMap<user>>)
    return valueKind::Users;
  else if constexpr (std::is_same_v<T, idMap<std::vector<historyEntry>>>)
    return valueKind::Histories;
  else if constexpr (std::is_same_v<T, contents>)
    return valueKind::Document;
  else if constexpr (std::is_same_v<T, knowledge>)
    return valueKind::Knowledge;
  else if constexpr (std::is_same_v<T, ::Question>)
    return valueKind::Question;
  else if constexpr (std::is_same_v<T, answerRecord>)
    return valueKind::Answer;
  else if constexpr (std::is_same_v<T, historyEntry>)
    return valueKind::Attempt;
  else if constexpr (std::is_same_v<T, tags>)
    return valueKind::Tags;
  else if constexpr (std::is_same_v<T, user>)
    return valueKind::User;
  else
    static_assert(noKind<T>, "a type the document does not hold");
}
template <class T>
inline constexpr valueKind kindOf = kindFor<T>();

// One field of record R: its key in the document, its member, and the kind
// of value it holds.
template <class R, class T>
struct recordField {
  std::string_view key;
  T R::*member;
  valueKind kind;
};
template <class R, class T>
constexpr recordField<R, T> fieldOf(std::string_view key, T R::*member,
                                    valueKind kind) {
  return {key, member, kind};
}

// The fields of record R, in the order they are written.
template <class R>
struct layoutOf;

template <>
struct layoutOf<contents> {
  static constexpr auto fields = std::tuple{
      fieldOf("knowledge", &contents::Knowledge, valueKind::Knowledge),
      fieldOf("users", &contents::Users, valueKind::Users),
      fieldOf("cadence", &contents::Cadence, valueKind::Steps)};
};
template <>
struct layoutOf<knowledge> {
  static constexpr auto fields = std::tuple{
      fieldOf("questions", &knowledge::Questions, valueKind::Questions),
      fieldOf("answers", &knowledge::Answers, valueKind::Answers)};
};
template <>
struct layoutOf<::Question> {
  static constexpr auto fields =
      std::tuple{fieldOf("q", &::Question::Q, valueKind::Text),
                 fieldOf("clues", &::Question::Clues, valueKind::Texts),
                 fieldOf("tags", &::Question::Tags, valueKind::Texts)};
};
template <>
struct layoutOf<answerRecord> {
  static constexpr auto fields =
      std::tuple{fieldOf("q", &answerRecord::Q, valueKind::Text),
                 fieldOf("a", &answerRecord::A, valueKind::Text),
                 fieldOf("ts", &answerRecord::TS, valueKind::Number),
                 fieldOf("author", &answerRecord::Author, valueKind::Text)};
};
template <>
struct layoutOf<user> {
  static constexpr auto fields =
      std::tuple{fieldOf("tags", &user::Tags, valueKind::Tags),
                 fieldOf("history", &user::History, valueKind::Histories)};
};
template <>
struct layoutOf<tags> {
  static constexpr auto fields =
      std::tuple{fieldOf("assignments", &tags::Assignments, valueKind::Texts)};
};
template <>
struct layoutOf<historyEntry> {
  static constexpr auto fields =
      std::tuple{fieldOf("a", &historyEntry::A, valueKind::Text),
                 fieldOf("ts", &historyEntry::TS, valueKind::Number),
                 fieldOf("pass", &historyEntry::Pass, valueKind::Flag)};
};

// The types that are records of the document, with a layout.
template <class R>
concept documentRecord = requires {
  layoutOf<R>::fields;
};

namespace recordsDetail {

template <class R, class T, class U>
constexpr bool isField(const recordField<R, U>& f, T R::*member) {
  if constexpr (std::is_same_v<T, U>)
    return f.member == member;
  else
    return false;
}

template <class R, class T>
constexpr std::size_t indexOf(T R::*member) {
  std::size_t at = 0, i = 0;
  std::apply(
      [&](const auto&... f) { ((at = isField(f, member) ? i : at, ++i), ...); },
      layoutOf<R>::fields);
  return at;
}

template <class R, class T>
constexpr std::string_view keyOf(T R::*member) {
  std::string_view key;
  std::apply(
      [&](const auto&... f) {
        ((key = isField(f, member) ? f.key : key), ...);
      },
      layoutOf<R>::fields);
  return key;
}

// Every field's kind is the kind of its member's type.
template <class R>
constexpr bool kindsAgree() {
  return std::apply(
      [](const auto&... f) {
        return ((f.kind ==
                 kindOf<std::remove_cvref_t<decltype(std::declval<const R&>().*
                                                     (f.member))>>)&&...);
      },
      layoutOf<R>::fields);
}

}  // namespace recordsDetail

// The key of a record's member, as in keyOf<&answerRecord::TS> ("ts").
template <auto member>
inline constexpr std::string_view keyOf = recordsDetail::keyOf(member);
// Where a record's member stands among its fields, from 0, as in
// fieldIndexOf<&answerRecord::TS> (2).
template <auto member>
inline constexpr std::size_t fieldIndexOf = recordsDetail::indexOf(member);
// How many fields record R has.
template <documentRecord R>
inline constexpr std::size_t fieldCountOf =
    std::tuple_size_v<std::remove_cvref_t<decltype(layoutOf<R>::fields)>>;

static_assert(recordsDetail::kindsAgree<contents>() &&
              recordsDetail::kindsAgree<knowledge>() &&
              recordsDetail::kindsAgree<::Question>() &&
              recordsDetail::kindsAgree<answerRecord>() &&
              recordsDetail::kindsAgree<user>() &&
              recordsDetail::kindsAgree<tags>() &&
              recordsDetail::kindsAgree<historyEntry>());

// A field of a record as plain data, for what walks the layout by kind.
struct fieldInfo {
  std::string_view key;
  valueKind kind;
};
// The fields of the record of kind k, in order; empty when k is no record.
std::span<const fieldInfo> fieldsOf(valueKind k);
// The keys of the record of kind k as a message lists them: "q, clues and
// tags", "assignments"; empty when k is no record.
const std::string& keyList(valueKind k);
