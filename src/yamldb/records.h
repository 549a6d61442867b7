#pragma once

// The records of the store document, one struct for each of its mappings, in
// the document's own nesting: the reader fills them, the writer renders them,
// and yamlDB holds them. Plain data: any rule about them lives elsewhere.
//
// The answers and history entries, hundreds of thousands of them, are lean:
// their texts are textRefs into the TextStore of the contents that hold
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
struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>()(s);
  }
};

// Mappings keyed by identifiers. Unordered: the writer sorts the keys. Found
// by any text, without making a std::string of it.
template <class V>
using IdMap = std::unordered_map<std::string, V, IdHash, std::equal_to<>>;

// One entry of a user's history for a question.
struct HistoryEntry {
  TextRef A;
  std::int64_t TS = 0;
  bool Pass = false;
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

struct AnswerRecord {
  TextRef Q;
  TextRef A;
  std::int64_t TS = 0;
  TextRef Author;
  friend bool operator==(const AnswerRecord&, const AnswerRecord&) = default;
};

struct tags {
  std::vector<IDT> Assignments;
  friend bool operator==(const tags&, const tags&) = default;
};

struct user {
  tags Tags;
  IdMap<std::vector<HistoryEntry>> History;
  friend bool operator==(const user&, const user&) = default;
};

struct knowledge {
  IdMap<::Question> Questions;
  FlatMap<AnswerRecord> Answers;
  friend bool operator==(const knowledge&, const knowledge&) = default;
};

// Everything the document holds: its top-level mapping, and the storage of
// its records' texts, shared by every copy.
struct Contents {
  knowledge Knowledge;
  IdMap<user> Users;
  std::vector<duration> Cadence;
  // Never null once made; a copy of the contents shares it, so that the
  // copy's texts stay. A record taken from other contents into these needs
  // its texts kept here (keep) or the other's store held (holdTextsOf).
  std::shared_ptr<TextStore> texts = std::make_shared<TextStore>();

  // A copy of s in these contents' storage.
  TextRef keep(std::string_view s) { return store().keep(s); }
  // Keeps the storage of other as long as these contents' own; other must
  // not hold these contents' storage already.
  void holdTextsOf(const Contents& other) {
    if (other.texts && other.texts != texts) store().hold(other.texts);
  }
  TextStore& store() {
    if (!texts) texts = std::make_shared<TextStore>();  // moved from
    return *texts;
  }
  // Copies every text of the records into a store of their own, so that
  // what the old one held (the text the records were read from, say) goes
  // once no other copy of the contents needs it. An answer's question,
  // response or author given again is copied once.
  void ownTexts();

  friend bool operator==(const Contents& a, const Contents& b) {
    return a.Knowledge == b.Knowledge && a.Users == b.Users &&
           a.Cadence == b.Cadence;
  }
};

// The interface's copies of lean records.
inline ::Answer toAnswer(const AnswerRecord& a) {
  return ::Answer{a.Q.str(), a.A.str(), a.TS, a.Author.str()};
}
inline ::History toHistory(const HistoryEntry& h) {
  return ::History{h.A.str(), h.TS, h.Pass};
}

// What a field, an item of a list or an entry of a mapping holds: how the
// reader takes it, and what a message about a value of the wrong kind
// names.
enum class ValueKind : std::uint8_t {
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
constexpr ValueKind kindFor() {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, TextRef>)
    return ValueKind::Text;
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return ValueKind::Number;
  else if constexpr (std::is_same_v<T, bool>)
    return ValueKind::Flag;
  else if constexpr (std::is_same_v<T, duration>)
    return ValueKind::Step;
  else if constexpr (std::is_same_v<T, std::vector<std::string>>)
    return ValueKind::Texts;
  else if constexpr (std::is_same_v<T, std::vector<duration>>)
    return ValueKind::Steps;
  else if constexpr (std::is_same_v<T, std::vector<HistoryEntry>>)
    return ValueKind::Attempts;
  else if constexpr (std::is_same_v<T, IdMap<::Question>>)
    return ValueKind::Questions;
  else if constexpr (std::is_same_v<T, FlatMap<AnswerRecord>>)
    return ValueKind::Answers;
  else if constexpr (std::is_same_v<T, IdMap<user>>)
    return ValueKind::Users;
  else if constexpr (std::is_same_v<T, IdMap<std::vector<HistoryEntry>>>)
    return ValueKind::Histories;
  else if constexpr (std::is_same_v<T, Contents>)
    return ValueKind::Document;
  else if constexpr (std::is_same_v<T, knowledge>)
    return ValueKind::Knowledge;
  else if constexpr (std::is_same_v<T, ::Question>)
    return ValueKind::Question;
  else if constexpr (std::is_same_v<T, AnswerRecord>)
    return ValueKind::Answer;
  else if constexpr (std::is_same_v<T, HistoryEntry>)
    return ValueKind::Attempt;
  else if constexpr (std::is_same_v<T, tags>)
    return ValueKind::Tags;
  else if constexpr (std::is_same_v<T, user>)
    return ValueKind::User;
  else
    static_assert(noKind<T>, "a type the document does not hold");
}
template <class T>
inline constexpr ValueKind kindOf = kindFor<T>();

// One field of record R: its key in the document, its member, and the kind
// of value it holds.
template <class R, class T>
struct RecordField {
  std::string_view key;
  T R::*member;
  ValueKind kind;
};
template <class R, class T>
constexpr RecordField<R, T> fieldOf(std::string_view key, T R::*member,
                                    ValueKind kind) {
  return {key, member, kind};
}

// The fields of record R, in the order they are written.
template <class R>
struct LayoutOf;

template <>
struct LayoutOf<Contents> {
  static constexpr auto fields = std::tuple{
      fieldOf("knowledge", &Contents::Knowledge, ValueKind::Knowledge),
      fieldOf("users", &Contents::Users, ValueKind::Users),
      fieldOf("cadence", &Contents::Cadence, ValueKind::Steps)};
};
template <>
struct LayoutOf<knowledge> {
  static constexpr auto fields = std::tuple{
      fieldOf("questions", &knowledge::Questions, ValueKind::Questions),
      fieldOf("answers", &knowledge::Answers, ValueKind::Answers)};
};
template <>
struct LayoutOf<::Question> {
  static constexpr auto fields =
      std::tuple{fieldOf("q", &::Question::Q, ValueKind::Text),
                 fieldOf("clues", &::Question::Clues, ValueKind::Texts),
                 fieldOf("tags", &::Question::Tags, ValueKind::Texts)};
};
template <>
struct LayoutOf<AnswerRecord> {
  static constexpr auto fields =
      std::tuple{fieldOf("q", &AnswerRecord::Q, ValueKind::Text),
                 fieldOf("a", &AnswerRecord::A, ValueKind::Text),
                 fieldOf("ts", &AnswerRecord::TS, ValueKind::Number),
                 fieldOf("author", &AnswerRecord::Author, ValueKind::Text)};
};
template <>
struct LayoutOf<user> {
  static constexpr auto fields =
      std::tuple{fieldOf("tags", &user::Tags, ValueKind::Tags),
                 fieldOf("history", &user::History, ValueKind::Histories)};
};
template <>
struct LayoutOf<tags> {
  static constexpr auto fields =
      std::tuple{fieldOf("assignments", &tags::Assignments, ValueKind::Texts)};
};
template <>
struct LayoutOf<HistoryEntry> {
  static constexpr auto fields =
      std::tuple{fieldOf("a", &HistoryEntry::A, ValueKind::Text),
                 fieldOf("ts", &HistoryEntry::TS, ValueKind::Number),
                 fieldOf("pass", &HistoryEntry::Pass, ValueKind::Flag)};
};

// The types that are records of the document, with a layout.
template <class R>
concept DocumentRecord = requires {
  LayoutOf<R>::fields;
};

namespace recordsDetail {

template <class R, class T, class U>
constexpr bool isField(const RecordField<R, U>& f, T R::*member) {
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
      LayoutOf<R>::fields);
  return at;
}

template <class R, class T>
constexpr std::string_view keyOf(T R::*member) {
  std::string_view key;
  std::apply(
      [&](const auto&... f) {
        ((key = isField(f, member) ? f.key : key), ...);
      },
      LayoutOf<R>::fields);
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
      LayoutOf<R>::fields);
}

}  // namespace recordsDetail

// The key of a record's member, as in keyOf<&AnswerRecord::TS> ("ts").
template <auto member>
inline constexpr std::string_view keyOf = recordsDetail::keyOf(member);
// Where a record's member stands among its fields, from 0, as in
// fieldIndexOf<&AnswerRecord::TS> (2).
template <auto member>
inline constexpr std::size_t fieldIndexOf = recordsDetail::indexOf(member);
// How many fields record R has.
template <DocumentRecord R>
inline constexpr std::size_t fieldCountOf =
    std::tuple_size_v<std::remove_cvref_t<decltype(LayoutOf<R>::fields)>>;

static_assert(recordsDetail::kindsAgree<Contents>() &&
              recordsDetail::kindsAgree<knowledge>() &&
              recordsDetail::kindsAgree<::Question>() &&
              recordsDetail::kindsAgree<AnswerRecord>() &&
              recordsDetail::kindsAgree<user>() &&
              recordsDetail::kindsAgree<tags>() &&
              recordsDetail::kindsAgree<HistoryEntry>());

// A field of a record as plain data, for what walks the layout by kind.
struct FieldInfo {
  std::string_view key;
  ValueKind kind;
};
// The fields of the record of kind k, in order; empty when k is no record.
std::span<const FieldInfo> fieldsOf(ValueKind k);
// The keys of the record of kind k as a message lists them: "q, clues and
// tags", "assignments"; empty when k is no record.
const std::string& keyList(ValueKind k);
