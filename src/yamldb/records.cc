// The records' own few operations, and their layout tables as plain data
// for the code that walks them by kind at run time (messages, checks).

#include "yamldb/records.h"

#include <array>
#include <utility>

void contents::ownTexts() {
  auto own = std::make_shared<textStore>();
  // The answers' questions, responses and authors are texts given again and
  // again (the same few authors, the same response to a question): each is
  // copied once.
  flatMap<char> copied;
  auto once = [&](textRef t) {
    if (t.empty()) return t;
    const std::uint64_t h = copied.hashOf(t);
    auto it = copied.findHashed(t, h);
    if (it == copied.end()) {
      const textRef kept = own->keep(t);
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
      for (historyEntry& h : list) h.A = own->keep(h.A);
  texts = std::move(own);
}

namespace {

template <class R>
constexpr auto infoOf() {
  return std::apply(
      [](const auto&... f) {
        return std::array<fieldInfo, sizeof...(f)>{fieldInfo{f.key, f.kind}...};
      },
      layoutOf<R>::fields);
}

constexpr auto kDocument = infoOf<contents>();
constexpr auto kKnowledge = infoOf<knowledge>();
constexpr auto kQuestion = infoOf<::Question>();
constexpr auto kAnswer = infoOf<answerRecord>();
constexpr auto kUser = infoOf<user>();
constexpr auto kTags = infoOf<tags>();
constexpr auto kAttempt = infoOf<historyEntry>();

// "a, b and c".
std::string listed(std::span<const fieldInfo> fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += i + 1 == fields.size() ? " and " : ", ";
    out += fields[i].key;
  }
  return out;
}

}  // namespace

std::span<const fieldInfo> fieldsOf(valueKind k) {
  switch (k) {
    case valueKind::Document:
      return kDocument;
    case valueKind::Knowledge:
      return kKnowledge;
    case valueKind::Question:
      return kQuestion;
    case valueKind::Answer:
      return kAnswer;
    case valueKind::User:
      return kUser;
    case valueKind::Tags:
      return kTags;
    case valueKind::Attempt:
      return kAttempt;
    default:
      return {};
  }
}

const std::string& keyList(valueKind k) {
  // One list for each kind; the kinds that are no record have no fields.
  static const auto lists = [] {
    std::array<std::string, static_cast<std::size_t>(valueKind::User) + 1> l;
    for (std::size_t i = 0; i < l.size(); ++i)
      l[i] = listed(fieldsOf(static_cast<valueKind>(i)));
    return l;
  }();
  return lists[static_cast<std::size_t>(k)];
}
