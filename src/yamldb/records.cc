// The records' own few operations, and their layout tables as plain data
// for the code that walks them by kind at run time (messages, checks).

#include "yamldb/records.h"

#include <array>
#include <utility>

void Contents::ownTexts() {
  auto own = std::make_shared<TextStore>();
  // The answers' questions, responses and authors are texts given again and
  // again (the same few authors, the same response to a question): each is
  // copied once.
  FlatMap<char> copied;
  auto once = [&](TextRef t) {
    if (t.empty()) return t;
    const std::uint64_t h = copied.hashOf(t);
    auto it = copied.findHashed(t, h);
    if (it == copied.end()) {
      const TextRef kept = own->keep(t);
      copied.emplaceHashed(kept, h, 0);
      return kept;
    }
    return it->first;
  };
  for (auto& [id, a] : Knowledge.Answers) {
    id = own->keep(id);
    a.Q = once(a.Q);
    a.A = once(a.A);
    a.Author = once(a.Author);
  }
  for (auto& [u, who] : Users)
    for (auto& [q, list] : who.History)
      for (HistoryEntry& h : list) h.A = own->keep(h.A);
  texts = std::move(own);
}

namespace {

template <class R>
constexpr auto infoOf() {
  return std::apply(
      [](const auto&... f) {
        return std::array<FieldInfo, sizeof...(f)>{FieldInfo{f.key, f.kind}...};
      },
      LayoutOf<R>::fields);
}

constexpr auto kDocument = infoOf<Contents>();
constexpr auto kKnowledge = infoOf<knowledge>();
constexpr auto kQuestion = infoOf<::Question>();
constexpr auto kAnswer = infoOf<AnswerRecord>();
constexpr auto kUser = infoOf<user>();
constexpr auto kTags = infoOf<tags>();
constexpr auto kAttempt = infoOf<HistoryEntry>();

// "a, b and c".
std::string listed(std::span<const FieldInfo> fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += i + 1 == fields.size() ? " and " : ", ";
    out += fields[i].key;
  }
  return out;
}

}  // namespace

std::span<const FieldInfo> fieldsOf(ValueKind k) {
  switch (k) {
    case ValueKind::Document:
      return kDocument;
    case ValueKind::Knowledge:
      return kKnowledge;
    case ValueKind::Question:
      return kQuestion;
    case ValueKind::Answer:
      return kAnswer;
    case ValueKind::User:
      return kUser;
    case ValueKind::Tags:
      return kTags;
    case ValueKind::Attempt:
      return kAttempt;
    default:
      return {};
  }
}

const std::string& keyList(ValueKind k) {
  // One list for each kind; the kinds that are no record have no fields.
  static const auto lists = [] {
    std::array<std::string, static_cast<std::size_t>(ValueKind::User) + 1> l;
    for (std::size_t i = 0; i < l.size(); ++i)
      l[i] = listed(fieldsOf(static_cast<ValueKind>(i)));
    return l;
  }();
  return lists[static_cast<std::size_t>(k)];
}
